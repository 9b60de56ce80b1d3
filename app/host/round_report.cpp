/*
 * Collects what became of one round's units and renders it as a single log line. begin() wipes the
 * previous round and starts the clock, the calls that follow add to the count and the two lists,
 * and say() reads them without clearing anything, so a round needs its own begin() before anything
 * is added.
 */
#include "app/host/round_report.h"

#include <cstdio>

namespace kv::app {

void RoundReport::begin(int round) {
  number = round;
  start = std::chrono::steady_clock::now();
  done = 0;
  missing.clear();
  unstored.clear();
  failure = false;
}

void RoundReport::not_stored(const std::string& unit) {
  unstored.push_back(unit);
  failure = true;
}

void RoundReport::missed(const std::string& unit, const std::string& why, bool failed) {
  missing.push_back(unit + ": " + why);
  // A failure noted earlier in the round is kept: a later unit that was merely left out does not
  // turn the warning back into info.
  failure = failure || failed;
}

void RoundReport::say(const Log& log, std::size_t units) const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.1f s", seconds);
  std::string line = "round " + std::to_string(number) + ": " + std::to_string(done) + " of " +
                     std::to_string(units) + (units == 1 ? " unit" : " units") + " in " + took;
  for (const std::string& unit : missing) line += "; " + unit;
  for (std::size_t i = 0; i < unstored.size(); ++i) {
    line += (i == 0 ? "; not stored: " : ", ") + unstored[i];
  }
  log.write(failure ? LogLevel::warning : LogLevel::info, line);
}

const char* fault_word(LineFault fault) {
  switch (fault) {
    case LineFault::timeout:
      return "no answer";
    case LineFault::bad_crc:
      return "bad CRC";
    case LineFault::exception:
      return "exception answer";
    case LineFault::bad_answer:
      return "bad answer";
    case LineFault::serial:
      return "line down";
    case LineFault::refused:
      return "request refused";
    case LineFault::out_of_step:
      return "out of step";
    case LineFault::interrupted:
      return "interrupted";
  }
  // Only a value outside the cases above gets here; without a default in the switch, a compiler
  // can point out a fault that has no word yet.
  return "failed";
}

}  // namespace kv::app

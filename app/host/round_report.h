#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/base/log.h"
#include "app/line/modbus_line.h"

namespace kv::app {

// What one round of a site came to, in one line instead of one per unit:
//   round 12: 3 of 3 units in 3.6 s
//   round 13: 1 of 3 units in 5.2 s; crac-2: no answer; crac-3: offline
//   round 14: 3 of 3 units in 3.5 s; not stored: crac-1, crac-2, crac-3
// Info, or a warning when a unit polled in the round failed or a record was not stored.
class RoundReport {
 public:
  void begin(int round);
  void completed() { ++done; }
  // A unit that did not complete its cycle in the round, and why; `failed`: the unit or the
  // line failed (not a stop, a command or a unit left out while offline).
  void missed(const std::string& unit, const std::string& why, bool failed);
  // A unit whose completed cycle's record the history could not keep.
  void not_stored(const std::string& unit);
  void say(const Log& log, std::size_t units) const;

 private:
  int number = 0;
  std::chrono::steady_clock::time_point start;
  int done = 0;
  std::vector<std::string> missing;
  std::vector<std::string> unstored;
  bool failure = false;
};

// A failed exchange in a word or two: "no answer", "bad CRC", "line down", ...
const char* fault_word(LineFault fault);

}  // namespace kv::app

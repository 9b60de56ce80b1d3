/*
 * Thins out repeated lines by keeping, for each line followed, the start of its current window and
 * how often it came. Lines enter through seen(), which first settles the windows that are over
 * with due(); finish() does the same and then reports what is left. These methods write nothing
 * themselves but return what to show. RepeatedWarnings keeps one such set per unit behind a mutex
 * and writes what comes back as warnings.
 */
#include "app/base/repeated_lines.h"

#include <algorithm>

namespace kv::app {
namespace {

// "second", "42 s", "12 minutes", "hour": the span of a count, after "in the last".
std::string span_text(RepeatedLines::Clock::duration span) {
  using std::chrono::duration_cast;
  if (span >= RepeatedLines::kWindow) return "hour";
  // The division drops the remainder: 119 s stays "119 s", while 150 s becomes "2 minutes".
  const long seconds = static_cast<long>(duration_cast<std::chrono::seconds>(span).count());
  if (seconds < 2) return "second";
  if (seconds < 120) return std::to_string(seconds) + " s";
  return std::to_string(seconds / 60) + " minutes";
}

}  // namespace

void RepeatedLines::count_of(const Followed& entry, Clock::time_point now,
                             std::vector<std::string>& out) const {
  out.push_back(entry.line + " (repeated " + std::to_string(entry.times) +
                (entry.times == 1 ? " time" : " times") + " in the last " +
                span_text(now - entry.since) + ")");
}

std::vector<std::string> RepeatedLines::seen(const std::string& line, Clock::time_point now) {
  // This has to come first: it may forget this very line, which then counts as new and is shown,
  // or start its next window, in which it is counted but stays hidden.
  std::vector<std::string> out = due(now);
  for (Followed& entry : followed) {
    if (entry.line != line) continue;
    ++entry.times;
    ++entry.hidden;
    return out;
  }
  if (followed.size() >= kFollowed) {
    const auto oldest =
        std::min_element(followed.begin(), followed.end(),
                         [](const Followed& a, const Followed& b) { return a.since < b.since; });
    // The count of the line that makes room is given out before the entry goes, or it would be
    // lost.
    if (oldest->hidden > 0) count_of(*oldest, now, out);
    followed.erase(oldest);
  }
  followed.push_back({line, now, 1, 0});
  out.push_back(line);
  return out;
}

std::vector<std::string> RepeatedLines::due(Clock::time_point now) {
  std::vector<std::string> out;
  for (auto entry = followed.begin(); entry != followed.end();) {
    if (now - entry->since < kWindow) {
      ++entry;
    } else if (entry->hidden == 0) {
      entry = followed.erase(entry);
    } else {
      count_of(*entry, now, out);
      // The entry stays with a new window that starts now, not where the old one ended. If the
      // line does not come in that window, the next call after it erases the entry.
      entry->since = now;
      entry->times = 0;
      entry->hidden = 0;
      ++entry;
    }
  }
  return out;
}

std::vector<std::string> RepeatedLines::finish(Clock::time_point now) {
  // Entries that due() has just reported are left with nothing hidden, so the loop does not report
  // them twice.
  std::vector<std::string> out = due(now);
  for (const Followed& entry : followed) {
    if (entry.hidden > 0) count_of(entry, now, out);
  }
  followed.clear();
  return out;
}

void RepeatedWarnings::warning(const Log& log, const std::string& line) {
  const std::lock_guard<std::mutex> lock(mutex);
  // The first log seen for a unit is kept, and later warnings of that unit go to it.
  Speaker& speaker = speakers.try_emplace(log.unit(), Speaker{log, {}}).first->second;
  for (const std::string& shown : speaker.lines.seen(line, RepeatedLines::Clock::now())) {
    speaker.log.warning(shown);
  }
}

// To be called from time to time: a unit that has gone silent gets no other call that would show
// its count before finish().
void RepeatedWarnings::due() {
  const std::lock_guard<std::mutex> lock(mutex);
  for (auto& [unit, speaker] : speakers) {
    for (const std::string& shown : speaker.lines.due(RepeatedLines::Clock::now())) {
      speaker.log.warning(shown);
    }
  }
}

void RepeatedWarnings::finish() {
  const std::lock_guard<std::mutex> lock(mutex);
  for (auto& [unit, speaker] : speakers) {
    for (const std::string& shown : speaker.lines.finish(RepeatedLines::Clock::now())) {
      speaker.log.warning(shown);
    }
  }
}

}  // namespace kv::app

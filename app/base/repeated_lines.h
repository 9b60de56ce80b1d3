#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/log.h"

namespace kv::app {

// Lines that come again and again, such as the plug-in's "rvSize is 0" at every cycle: the
// first is shown, the ones that follow within the hour are only counted, and when the hour is
// over the count is shown instead: "rvSize is 0 (repeated 360 times in the last hour)". A line
// that did not come again within its hour is forgotten, and shown again when it comes back.
// A few lines are followed at a time; a new one takes the place of the one followed longest.
class RepeatedLines {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kWindow = std::chrono::hours(1);
  static constexpr std::size_t kFollowed = 16;

  // What to show now that `line` came at `now`: the line itself when it is new, nothing while
  // it repeats; and the counts of hours that are over.
  std::vector<std::string> seen(const std::string& line, Clock::time_point now);
  // The counts of the hours over by `now`.
  std::vector<std::string> due(Clock::time_point now);
  // Every count not shown yet, at the end: "rvSize is 0 (repeated 5 times in the last 42 s)".
  std::vector<std::string> finish(Clock::time_point now);

  bool empty() const { return followed.empty(); }

 private:
  struct Followed {
    std::string line;
    Clock::time_point since;  // the start of its hour
    long times = 0;           // in this hour, the one shown included
    long hidden = 0;          // of them, not shown
  };

  void count_of(const Followed& entry, Clock::time_point now, std::vector<std::string>& out) const;

  std::vector<Followed> followed;
};

// Warnings that a peer may send in floods, from any thread (refused MQTT "set" messages): each
// is said once and then counted as RepeatedLines counts them, for each unit apart.
class RepeatedWarnings {
 public:
  void warning(const Log& log, const std::string& line);
  // The counts of the hours that are over.
  void due();
  // Every count not shown yet, at the end.
  void finish();

 private:
  struct Speaker {
    Log log;
    RepeatedLines lines;
  };
  std::mutex mutex;
  std::map<std::string, Speaker> speakers;  // by the unit they speak of
};

}  // namespace kv::app

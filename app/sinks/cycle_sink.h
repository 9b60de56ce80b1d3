#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/line/line_statistics.h"

namespace kv::app {

// A polling cycle that completed: what every sink is handed. The record and the view text
// belong to the caller and stay valid only during the call.
struct CompletedCycle {
  const std::string& unit;  // the unit's name
  int slave;
  std::chrono::system_clock::time_point time;        // when it completed
  std::chrono::system_clock::time_point round_time;  // its round's, on the interval's grid
  const std::vector<unsigned char>& record;          // the record as published
  const std::string& view_text;                      // code 801's text, without a final newline
};

enum class CycleResult { completed, failed, interrupted };

// What became of a completed cycle's record in the history.
enum class Storing { no_history, stored, not_stored };

// The end of every cycle, completed or not (after cycle_completed for a completed one), with
// the line's figures since start.
struct CycleEnd {
  const std::string& unit;
  int slave;
  CycleResult result;
  double seconds;
  const LineStatistics& line;
  Storing storing = Storing::no_history;  // a completed cycle's record
};

// One output of completed cycles (standard output in one of its formats, MQTT, metrics, ...).
// The poller calls each sink from its own thread, one call at a time, after the cycle has
// ended: a sink never reaches back into the line or the device. A sink reports its own errors;
// false from cycle_completed means the output is gone for good and the run should stop.
class CycleSink {
 public:
  virtual ~CycleSink() = default;
  // The run's start has succeeded (the settings, the line, every other output): a sink that
  // reaches a peer connects and publishes from now on, never before, so that a start that
  // fails leaves nothing behind there.
  virtual void start() {}
  virtual bool cycle_completed(const CompletedCycle& cycle) = 0;
  virtual void cycle_ended(const CycleEnd&) {}
  // A unit went offline (it failed several rounds in a row) or came back.
  virtual void unit_availability(const std::string& /*unit*/, bool /*online*/) {}
  // Every unit has had its turn in the round, or the run stops during it.
  virtual void round_ended() {}
  // The run is over: what is still due goes out by `deadline`, one for the whole process, and
  // the sink's destructor waits no longer than that for its peers.
  virtual void finish_by(std::chrono::steady_clock::time_point /*deadline*/) {}
};

}  // namespace kv::app

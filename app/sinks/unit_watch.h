#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/sinks/cycle_sink.h"

namespace kv::app {

// What kvhost watch shows of one unit, taken from its latest view and cycle.
struct UnitWatch {
  int slave = 0;
  bool seen = false;                             // a cycle completed since start
  bool offline = false;                          // said offline: failed rounds in a row
  std::string unit_on;                           // "开关机": the view's text
  std::string running;                           // "运行状态"
  std::string temperature, temperature_setting;  // "23.5 °C", "23.0 °C"
  std::string humidity, humidity_setting;        // "50.0 %RH"
  std::vector<std::string> alarms;               // the raised alarms, by their labels
  std::string last_completed;                    // local time of the latest completed cycle
  std::string last_failure;                      // of the latest cycle, when it failed
};

// The units of a watch run by name, and the line's figures since start.
class WatchModel {
 public:
  void completed(const CompletedCycle& cycle);
  void ended(const CycleEnd& end);
  // As the poller says it: offline after failed rounds in a row, whether or not it ever answered.
  void availability(const std::string& unit, bool online);

  const std::map<std::string, UnitWatch>& units() const { return by_name; }
  const LineStatistics& line() const { return figures; }
  int cycles() const { return cycle_count; }

 private:
  std::map<std::string, UnitWatch> by_name;
  LineStatistics figures;
  int cycle_count = 0;
};

// "exchanges 480, retried 3, timeouts 2, CRC errors 1, exceptions 0, stale answers 0".
std::string line_figures(const LineStatistics& line);
// "online", "offline", or "waiting" before the unit's first cycle and its being said offline.
const char* availability_text(const UnitWatch& unit);
// "slave-1 on 运行, indoor 23.5 °C (set 23.0 °C), 50.0 %RH (set 50.0 %RH), alarms: 滤网堵塞".
std::string unit_summary(const std::string& name, const UnitWatch& unit);

}  // namespace kv::app

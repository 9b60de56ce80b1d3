/*
 * Keeps the latest state of each unit by name and turns it into text for the watch outputs.
 * completed() takes readings and alarms from a cycle's view text, ended() the cycle's result and
 * the line's figures, and availability() whether the unit is offline. Each of them creates the
 * unit's entry on first mention, so a unit can be listed before it has any readings.
 */
#include "app/sinks/unit_watch.h"

#include <cstdio>
#include <ctime>

#include "app/sinks/json_text.h"

namespace kv::app {
namespace {

// A reading of the view, its label and how it is shown.
struct Reading {
  // A pointer to member, so that one loop in completed() can fill all the fields from the table.
  std::string UnitWatch::*field;
  const char* label;
  double scale;  // 0: the view's text as it is
  const char* unit;
};

// clang-format off
const Reading kReadings[] = {
  {&UnitWatch::unit_on,             "开关机",   0,   ""},
  {&UnitWatch::running,             "运行状态", 0,   ""},
  {&UnitWatch::temperature,         "室内温度", 1,   " °C"},
  {&UnitWatch::temperature_setting, "温度设置", 0.1, " °C"},  // the register, in tenths
  {&UnitWatch::humidity,            "室内湿度", 1,   " %RH"},
  {&UnitWatch::humidity_setting,    "湿度设置", 0.1, " %RH"},
};
// clang-format on

std::string shown(const Json::Value& value, const Reading& reading) {
  // A text passes unchanged whatever the scale. A label missing from the view reads as null in
  // JsonCpp and so becomes "-". A number is scaled first: a setting of 230 with scale 0.1 gives
  // "23.0 °C".
  if (value.isString()) return value.asString();
  if (!value.isNumeric()) return "-";
  if (reading.scale == 0) return value.asString();
  char text[48];
  std::snprintf(text, sizeof text, "%.1f%s", value.asDouble() * reading.scale, reading.unit);
  return text;
}

std::string local_time(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

void WatchModel::completed(const CompletedCycle& cycle) {
  UnitWatch& unit = by_name[cycle.unit];
  unit.slave = cycle.slave;
  unit.seen = true;
  unit.last_completed = local_time(cycle.time);
  const JsonText read = read_json(cycle.view_text, kViewTextLimits);
  // The cycle still counts as completed with its new time; the readings and alarms of the previous
  // view stay.
  if (!read || !read.value.isObject()) return;
  const Json::Value& view = read.value;
  for (const Reading& reading : kReadings)
    unit.*reading.field = shown(view[reading.label], reading);
  // Emptied before AlertArray is looked at, so a view without that object leaves no alarm raised.
  unit.alarms.clear();
  const Json::Value& alerts = view["AlertArray"];
  if (!alerts.isObject()) return;
  for (const std::string& label : alerts.getMemberNames()) {
    if (alerts[label].isBool() && alerts[label].asBool()) unit.alarms.push_back(label);
  }
}

void WatchModel::ended(const CycleEnd& end) {
  UnitWatch& unit = by_name[end.unit];
  unit.slave = end.slave;
  // Only a completed cycle clears the offline mark here; a failed one leaves it as it is, since
  // setting it is up to availability().
  if (end.result == CycleResult::completed) unit.offline = false;
  unit.last_failure = end.result == CycleResult::failed ? "the latest cycle failed" : "";
  // The figures replace the former ones and are not added up.
  figures = end.line;
  ++cycle_count;
}

void WatchModel::availability(const std::string& name, bool online) {
  by_name[name].offline = !online;
}

const char* availability_text(const UnitWatch& unit) {
  // Offline is tested first, so it also holds for a unit that has readings from earlier or has
  // never answered.
  if (unit.offline) return "offline";
  return unit.seen ? "online" : "waiting";
}

std::string line_figures(const LineStatistics& line) {
  return "exchanges " + std::to_string(line.exchanges) + ", retried " +
         std::to_string(line.retried) + ", timeouts " + std::to_string(line.timeouts) +
         ", CRC errors " + std::to_string(line.crc_errors) + ", exceptions " +
         std::to_string(line.exceptions) + ", stale answers " + std::to_string(line.stale_answers);
}

std::string unit_summary(const std::string& name, const UnitWatch& unit) {
  std::string text = name + " " + availability_text(unit);
  if (!unit.seen) return text + ", no completed cycle yet";
  text += ", " + unit.unit_on + " " + unit.running + ", indoor " + unit.temperature + " (set " +
          unit.temperature_setting + "), " + unit.humidity + " (set " + unit.humidity_setting +
          "), alarms: ";
  if (unit.alarms.empty()) text += "none";
  for (const std::string& alarm : unit.alarms) {
    // The last alarm is recognised by its address, not its text, so an equal label earlier in the
    // list would still get its comma.
    text += alarm + (&alarm == &unit.alarms.back() ? "" : ", ");
  }
  return text + ", last completed " + unit.last_completed;
}

}  // namespace kv::app

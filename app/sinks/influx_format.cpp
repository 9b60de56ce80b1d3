#include "app/sinks/influx_format.h"

#include <cmath>
#include <cstdio>

#include "app/sinks/number_text.h"
#include "view/device_model.h"
#include "view/points.h"

namespace kv::app {
namespace {

// A tag value escapes commas, equals signs and spaces (and the backslash that escapes).
std::string tag_value(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == ',' || c == '=' || c == ' ' || c == '\\') escaped += '\\';
    if (c == '\n' || c == '\r') {
      escaped += ' ';
      continue;
    }
    escaped += c;
  }
  return escaped.empty() ? "-" : escaped;
}

}  // namespace

void append_influx_line(std::string& line, const std::string& unit,
                        const DeviceModel::Record& record,
                        std::chrono::system_clock::time_point time, TimePrecision precision) {
  line += "kvhost,unit=";
  line += tag_value(unit);
  line += ' ';
  bool first = true;
  for (std::size_t i = 0; i < view::kPointCount; ++i) {
    const view::Point& point = view::kPoints[i];
    double number = 0;
    if (point.numeric) {
      const view::PointValue value = view::point_value(point, record);
      if (!value.is_number || !std::isfinite(value.number)) continue;
      number = value.number;
    } else if (!point.alarm) {
      continue;
    }
    if (!first) line += ',';
    first = false;
    line += point.key;  // ASCII snake_case: nothing to escape
    line += '=';
    if (point.numeric) {
      append_number_text(line, number);
    } else {
      line += view::alarm_raised(point, record) ? "true" : "false";
    }
  }
  line += ' ';
  line += std::to_string(count_in(time, precision));
}

std::string influx_line(const std::string& unit, const DeviceModel::Record& record,
                        std::chrono::system_clock::time_point time, TimePrecision precision) {
  std::string line;
  append_influx_line(line, unit, record, time, precision);
  return line;
}

bool InfluxPrinter::cycle_completed(const CompletedCycle& cycle) {
  const std::optional<DeviceModel::Record> record = record_of(cycle.record);
  if (!record) {
    said.about(cycle.unit)
        .error("the published record has " + std::to_string(cycle.record.size()) + " bytes, not " +
               std::to_string(DeviceModel::record_size));
    return true;
  }
  return out.line(influx_line(cycle.unit, *record, cycle.round_time));
}

}  // namespace kv::app

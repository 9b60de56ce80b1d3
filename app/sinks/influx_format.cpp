#include "app/sinks/influx_format.h"

#include <cmath>
#include <cstdio>

#include "app/sinks/number_text.h"
#include "app/sinks/point_code.h"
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

void append_influx_line(std::string& line, const std::string& site, const std::string& unit,
                        const DeviceModel::Record& record,
                        std::chrono::system_clock::time_point time, TimePrecision precision) {
  line += "kvhost,site=";
  line += tag_value(site);
  line += ",unit=";
  line += tag_value(unit);
  line += ' ';
  bool first = true;
  const auto field = [&](const char* key, const char* suffix) -> std::string& {
    if (!first) line += ',';
    first = false;
    line += key;  // ASCII snake_case: nothing to escape
    line += suffix;
    line += '=';
    return line;
  };
  for (std::size_t i = 0; i < view::kPointCount; ++i) {
    const view::Point& point = view::kPoints[i];
    if (point.numeric) {
      const view::PointValue value = view::point_value(point, record);
      if (value.is_number && std::isfinite(value.number)) {
        append_number_text(field(point.key, ""), value.number);
      }
    } else if (point.alarm) {
      const bool raised = view::alarm_raised(point, record);
      field(point.key, "") += raised ? "true" : "false";
      field(point.key, "_raised") += raised ? "1i" : "0i";
    } else if (const std::optional<unsigned> code = text_code(point, record)) {
      field(point.key, "") += std::to_string(*code) + 'i';
    }
  }
  line += ' ';
  line += std::to_string(count_in(time, precision));
}

std::string influx_line(const std::string& site, const std::string& unit,
                        const DeviceModel::Record& record,
                        std::chrono::system_clock::time_point time, TimePrecision precision) {
  std::string line;
  append_influx_line(line, site, unit, record, time, precision);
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
  return out.line(influx_line(site_name, cycle.unit, *record, cycle.round_time));
}

}  // namespace kv::app

#include "app/sinks/influx_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/sinks/number_text.h"
#include "view/device_model.h"
#include "view/json_number.h"
#include "view/points.h"

namespace kv::app {
namespace {

// A field's value: a number in its unit, an alarm's flag as a boolean or as 0 or 1, or a text
// point's code.
enum class Field : unsigned char { number, alarm, raised, code };

// One field of every line: the fixed text before its value (",key=", the first without the
// comma; the stretches follow each other in FieldPlan::fixed) and where its value is read.
struct FieldPiece {
  std::uint32_t fixed_length;
  std::uint16_t offset;
  view::Width width;
  Field field;
  unsigned char fraction_digits;  // a number's field value is its value times 10^this
  const view::Point* point;       // for a number whose scale is no power of ten
};

// The fields of a line, from the point list, made once: every numeric point as a number, every
// other alarm point as its "AlertArray" flag and as KEY_raised, every other text point with a
// field as its code.
struct FieldPlan {
  FieldPlan();
  void add(const view::Point& point, const view::Row& row, const char* suffix, Field field);
  std::string fixed;
  std::vector<FieldPiece> pieces;
  std::size_t longest = 0;  // the longest field set of any record
};

constexpr std::size_t kLongestFlag = 5;     // "false"
constexpr std::size_t kLongestNumber = 24;  // any double, "%.15g"
constexpr std::size_t kLongestCode = 6;     // "65535i"

// A point's value is its field value divided by this (view::point_value).
double divisor_of(const view::Point& point) {
  return std::round(1.0 / point.scale);
}

void FieldPlan::add(const view::Point& point, const view::Row& row, const char* suffix,
                    Field field) {
  const std::size_t before = fixed.size();
  if (!pieces.empty()) fixed += ',';
  fixed += point.key;  // ASCII snake_case: nothing to escape
  fixed += suffix;
  fixed += '=';
  const auto length = static_cast<std::uint32_t>(fixed.size() - before);
  const unsigned char digits = field == Field::number ? fraction_digits_of(point) : 0;
  pieces.push_back({length, row.offset, row.width, field, digits, &point});
  switch (field) {
    case Field::number:
      longest += length + (digits != kNoPowerOfTen ? kLongestScaled : kLongestNumber);
      break;
    case Field::alarm:
      longest += length + kLongestFlag;
      break;
    case Field::raised:
      longest += length + 2;
      break;
    case Field::code:
      longest += length + kLongestCode;
      break;
  }
}

FieldPlan::FieldPlan() {
  for (const view::Point& point : view::kPoints) {
    if (point.numeric) {
      if (point.value_row != nullptr) add(point, *point.value_row, "", Field::number);
    } else if (point.alarm) {
      if (point.alarm_row == nullptr) continue;
      add(point, *point.alarm_row, "", Field::alarm);
      add(point, *point.alarm_row, "_raised", Field::raised);
    } else if (point.value_row != nullptr) {
      add(point, *point.value_row, "", Field::code);
    }
  }
}

const FieldPlan& field_plan() {
  static const FieldPlan plan;
  return plan;
}

unsigned field_value(const FieldPiece& piece, const DeviceModel::Record& record) {
  const unsigned char* field = record.bytes + piece.offset;
  return piece.width == view::Width::u8 ? field[0] : field[0] + 256u * field[1];
}

char* write_number(const FieldPiece& piece, unsigned value, char* out) {
  if (piece.fraction_digits != kNoPowerOfTen)
    return write_scaled(value, piece.fraction_digits, out);
  std::string text;
  append_number_text(text, static_cast<double>(value) / divisor_of(*piece.point));
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// A tag value escapes commas, equals signs and spaces (and the backslash that escapes); a line
// break becomes a space.
char* write_tag_value(const std::string& text, char* out) {
  if (text.empty()) {
    *out++ = '-';
    return out;
  }
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      *out++ = ' ';
      continue;
    }
    if (c == ',' || c == '=' || c == ' ' || c == '\\') *out++ = '\\';
    *out++ = c;
  }
  return out;
}

constexpr std::string_view kMeasurement = "kvhost,site=";
constexpr std::string_view kUnitTag = ",unit=";
constexpr std::size_t kLongestTime = 20;  // any 64-bit count

}  // namespace

std::size_t longest_influx_line(const std::string& site, const std::string& unit) {
  // The tag values, each byte escaped at most; a space, the fields, a space, the time.
  return kMeasurement.size() + std::max<std::size_t>(2 * site.size(), 1) + kUnitTag.size() +
         std::max<std::size_t>(2 * unit.size(), 1) + 1 + field_plan().longest + 1 + kLongestTime;
}

char* write_influx_line(char* out, const std::string& site, const std::string& unit,
                        const DeviceModel::Record& record,
                        std::chrono::system_clock::time_point time, TimePrecision precision) {
  char* const end = out + longest_influx_line(site, unit);
  std::memcpy(out, kMeasurement.data(), kMeasurement.size());
  out = write_tag_value(site, out + kMeasurement.size());
  std::memcpy(out, kUnitTag.data(), kUnitTag.size());
  out = write_tag_value(unit, out + kUnitTag.size());
  *out++ = ' ';
  const FieldPlan& plan = field_plan();
  const char* fixed = plan.fixed.data();
  for (const FieldPiece& piece : plan.pieces) {
    std::memcpy(out, fixed, piece.fixed_length);
    out += piece.fixed_length;
    fixed += piece.fixed_length;
    const unsigned value = field_value(piece, record);
    switch (piece.field) {
      case Field::number:
        out = write_number(piece, value, out);
        break;
      case Field::alarm:
        out = view::write_boolean(value != 0, out);
        break;
      case Field::raised:
        *out++ = value != 0 ? '1' : '0';
        *out++ = 'i';
        break;
      case Field::code:
        out = std::to_chars(out, end, value).ptr;
        *out++ = 'i';
        break;
    }
  }
  *out++ = ' ';
  return std::to_chars(out, end, count_in(time, precision)).ptr;
}

void append_influx_line(std::string& line, const std::string& site, const std::string& unit,
                        const DeviceModel::Record& record,
                        std::chrono::system_clock::time_point time, TimePrecision precision) {
  const std::size_t start = line.size();
  line.resize(start + longest_influx_line(site, unit));
  char* const end = write_influx_line(line.data() + start, site, unit, record, time, precision);
  line.resize(static_cast<std::size_t>(end - line.data()));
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

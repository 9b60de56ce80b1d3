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

// A field's value: a number in its unit, or an alarm's flag.
enum class Field : unsigned char { number, alarm };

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
// other alarm point as its "AlertArray" flag.
struct FieldPlan {
  FieldPlan();
  std::string fixed;
  std::vector<FieldPiece> pieces;
  std::size_t longest = 0;  // the longest field set of any record
};

constexpr std::size_t kLongestFlag = 5;     // "false"
constexpr std::size_t kLongestNumber = 24;  // any double, "%.15g"

// A point's value is its field value divided by this (view::point_value).
double divisor_of(const view::Point& point) {
  return std::round(1.0 / point.scale);
}

FieldPlan::FieldPlan() {
  for (const view::Point& point : view::kPoints) {
    const view::Row* row = point.numeric ? point.value_row
                           : point.alarm ? point.alarm_row
                                         : nullptr;
    if (row == nullptr) continue;
    const std::size_t before = fixed.size();
    if (!pieces.empty()) fixed += ',';
    fixed += point.key;  // ASCII snake_case: nothing to escape
    fixed += '=';
    const auto length = static_cast<std::uint32_t>(fixed.size() - before);
    const unsigned char digits = point.numeric ? fraction_digits_of(point) : 0;
    pieces.push_back({length, row->offset, row->width, point.numeric ? Field::number : Field::alarm,
                      digits, &point});
    longest += length + (!point.numeric            ? kLongestFlag
                         : digits != kNoPowerOfTen ? kLongestScaled
                                                   : kLongestNumber);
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

constexpr std::string_view kMeasurement = "kvhost,unit=";
constexpr std::size_t kLongestTime = 20;  // any 64-bit count

}  // namespace

std::size_t longest_influx_line(const std::string& unit) {
  // The tag value, each byte escaped at most; a space, the fields, a space, the time.
  return kMeasurement.size() + std::max<std::size_t>(2 * unit.size(), 1) + 1 +
         field_plan().longest + 1 + kLongestTime;
}

char* write_influx_line(char* out, const std::string& unit, const DeviceModel::Record& record,
                        std::chrono::system_clock::time_point time, TimePrecision precision) {
  char* const end = out + longest_influx_line(unit);
  std::memcpy(out, kMeasurement.data(), kMeasurement.size());
  out = write_tag_value(unit, out + kMeasurement.size());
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
    }
  }
  *out++ = ' ';
  return std::to_chars(out, end, count_in(time, precision)).ptr;
}

void append_influx_line(std::string& line, const std::string& unit,
                        const DeviceModel::Record& record,
                        std::chrono::system_clock::time_point time, TimePrecision precision) {
  const std::size_t start = line.size();
  line.resize(start + longest_influx_line(unit));
  char* const end = write_influx_line(line.data() + start, unit, record, time, precision);
  line.resize(static_cast<std::size_t>(end - line.data()));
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

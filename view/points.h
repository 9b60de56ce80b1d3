#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "record/record.h"
#include "view/kinds.h"
#include "view/row.h"

namespace kv::view {

// One point: a member of the view root under a stable ASCII name, for outputs that cannot use
// the unit's Chinese labels (MQTT, metrics, line protocol, history columns).
//   key      snake_case ASCII, made from the gloss; unique
//   label    the view member it stands for, UTF-8
//   gloss    the English meaning of the label
//   section  the view section that writes the label's final value
//   unit     unit of measure of the value ("°C", "%", "bar", ...); empty for texts and where
//            the unit's documentation does not say
//   kind     the rendering kind of the label's final value (unused for the stamp); scale:
//            from the kind
//   source   the coil or holding register of that final value; `stamp` for "更新时间"
//   alarm    the label is also a member of "AlertArray"
//   numeric  the value is a number (else a UTF-8 text)
struct Point {
  const char* key;
  const char* label;
  const char* gloss;
  const char* section;
  const char* unit;
  Kind kind;
  double scale;
  ModbusSource source;
  bool alarm;
  bool numeric;
};

// Every label of the view except "AlertArray", once each, in the order of their first write.
extern const Point kPoints[];
extern const std::size_t kPointCount;

// The point of `key`, or nullptr.
const Point* find_point(std::string_view key);

// A point's value in `record`: a number in its unit (the scale applied), or its text; the
// update time as its text.
struct PointValue {
  bool is_number;
  double number;
  std::string text;
};
PointValue point_value(const Point& point, const KV7120PD9HX2_Data_t& record);

// An alarm point's "AlertArray" flag in `record`; false for every other point.
bool alarm_raised(const Point& point, const KV7120PD9HX2_Data_t& record);

}  // namespace kv::view

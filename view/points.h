#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"
#include "view/kinds.h"
#include "view/row.h"

namespace kv::view {

// One point: a member of the view root under a stable ASCII name, for outputs that cannot use
// the unit's Chinese labels (MQTT, metrics, line protocol, history columns). The point list
// holds key, label, gloss and unit, and a scale where the kind's is not the unit's; the rest
// follows at compile time from the section tables, from the label's last write.
//   key        snake_case ASCII, made from the gloss; unique
//   label      the view member it stands for, UTF-8
//   gloss      the English meaning of the label
//   section    the name of the view section that writes the label's final value
//   unit       unit of measure of the value ("°C", "%", "bar", ...); empty for texts and where
//              the unit's documentation does not say
//   kind       the rendering kind of the label's final value (unused for the stamp)
//   scale      the value in its unit is the field value times this: the kind's, or the point's
//              own for a value the view shows as the unit keeps it, in tenths (the set points)
//   source     the coil or holding register of that final value; `stamp` for "更新时间"
//   alarm      the label is also a member of "AlertArray"
//   numeric    the value is a number (else a UTF-8 text)
//   setting    the final value comes from the record bytes of its section that hold the unit's
//              settings (Section::settings): every value of the configuration parameters, of
//              manual control and alarm behaviour and of condenser fan control, the calibration
//              offsets, the inverters' forced outputs and the run-time resets. Readings, states,
//              alarms, the unit's on/off, manual/automatic and fault-reset coils and the update
//              time are not.
//   value_row  the row of the label's last write; nullptr for the stamp
//   alarm_row  the row of the label's last "AlertArray" write; nullptr when it has none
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
  bool setting;
  const Row* value_row;
  const Row* alarm_row;
};

// Every label of the view except "AlertArray", once each, in the order of their first write.
inline constexpr std::size_t kPointCount = 315;
extern const std::array<Point, kPointCount> kPoints;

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

// A text point's value in `record` as the English word of its text ("on" where the view shows
// "开机"); empty for a number and for the update time.
std::string_view english_state(const Point& point, const KV7120PD9HX2_Data_t& record);

// Every English word a text point can show: one per text of its kind or row, in the order of
// the values that show them, then "invalid" where values without a text show the invalid
// text; none for a number and for the update time.
std::vector<std::string_view> english_states(const Point& point);

}  // namespace kv::view

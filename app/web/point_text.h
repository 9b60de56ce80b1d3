#pragma once

#include <string>

#include "record/record.h"
#include "view/points.h"

namespace kv::app {

// A point as the pages show it: the value's text and its unit, a setting the unit keeps in
// tenths in its own unit ("0.1 °C" 230 is 23.0 °C).
struct ShownValue {
  std::string text;  // "23.5", "开机"
  std::string unit;  // "°C", "%", or empty
};
ShownValue shown_value(const view::Point& point, const KV7120PD9HX2_Data_t& record);

// The factor from the point's number to its value in the unit shown, and that unit.
struct ShownUnit {
  double factor;
  std::string unit;
  int decimals;
};
ShownUnit shown_unit(const view::Point& point);

}  // namespace kv::app

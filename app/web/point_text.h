#pragma once

#include <string>

#include "view/device_model.h"
#include "view/points.h"

namespace kv::app {

// A point as the pages show it: the value's text, with the decimals of its scale, and its
// unit.
struct ShownValue {
  std::string text;  // "23.5", "开机"
  std::string unit;  // "°C", "%", or empty
};
ShownValue shown_value(const view::Point& point, const DeviceModel::Record& record);

// The unit a point's value is shown in, and its decimals.
struct ShownUnit {
  std::string unit;
  int decimals;
};
ShownUnit shown_unit(const view::Point& point);

}  // namespace kv::app

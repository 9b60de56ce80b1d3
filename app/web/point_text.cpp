#include "app/web/point_text.h"

#include <cstdio>

namespace kv::app {
ShownUnit shown_unit(const view::Point& point) {
  // As many decimals as the scale gives: tenths as 23.5, hundredths as 6.25.
  const int decimals = point.scale < 0.05 ? 2 : point.scale < 0.5 ? 1 : 0;
  return {point.unit, decimals};
}

ShownValue shown_value(const view::Point& point, const DeviceModel::Record& record) {
  const view::PointValue value = view::point_value(point, record);
  if (!value.is_number) return {value.text, ""};
  const ShownUnit unit = shown_unit(point);
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", unit.decimals, value.number);
  return {text, unit.unit};
}

}  // namespace kv::app

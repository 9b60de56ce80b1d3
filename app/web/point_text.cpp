#include "app/web/point_text.h"

#include <cstdio>
#include <cstring>

namespace kv::app {
namespace {

constexpr const char* kTenthsOf = "0.1 ";

}  // namespace

ShownUnit shown_unit(const view::Point& point) {
  if (std::strncmp(point.unit, kTenthsOf, std::strlen(kTenthsOf)) == 0) {
    return {0.1, point.unit + std::strlen(kTenthsOf), 1};
  }
  const int decimals = point.scale < 0.05 ? 2 : point.scale < 0.5 ? 1 : 0;
  return {1, point.unit, decimals};
}

ShownValue shown_value(const view::Point& point, const KV7120PD9HX2_Data_t& record) {
  const view::PointValue value = view::point_value(point, record);
  if (!value.is_number) return {value.text, ""};
  const ShownUnit unit = shown_unit(point);
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", unit.decimals, value.number * unit.factor);
  return {text, unit.unit};
}

}  // namespace kv::app

/*
 * Picks the points to show and turns their values into text for a table. The chosen points are
 * pointers to the view's own entries, not copies.
 */
#include "app/history/point_columns.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "app/base/setup_error.h"

namespace kv::app {

std::vector<const view::Point*> choose_points(const std::vector<std::string>& keys) {
  std::vector<const view::Point*> points;
  if (keys.empty()) {
    for (std::size_t i = 0; i < view::kPointCount; ++i) {
      if (view::kPoints[i].numeric) points.push_back(&view::kPoints[i]);
    }
    return points;
  }
  // A named point is taken even when it is not numeric, and a key given twice appears twice.
  for (const std::string& key : keys) {
    const view::Point* point = view::find_point(key);
    if (point == nullptr) {
      throw SetupError("no point \"" + key + "\" (kvhost fields --format csv lists every key)");
    }
    points.push_back(point);
  }
  return points;
}

std::string number_text(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
  // The shortest form of a double needs at most 24 characters, so to_chars cannot run out of room
  // and its error code is not looked at.
  char text[64];
  const auto single = static_cast<float>(value);
  const std::to_chars_result result = static_cast<double>(single) == value
                                          ? std::to_chars(text, text + sizeof text, single)
                                          : std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    // For example, a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace kv::app

/*
 * Looks a point up by key and reads one record through it: a number comes back scaled, a text as
 * the view shows it, and the alarm flag and English states come from the same section rows.
 * find_point returns null for an unknown key, so its result must be checked before it is
 * dereferenced for the other functions.
 */
#include <cmath>

#include "view/points.h"
#include "view/sections.h"

namespace kv::view {

const Point* find_point(std::string_view key) {
  for (const Point& point : kPoints) {
    if (key == point.key) return &point;
  }
  return nullptr;
}

PointValue point_value(const Point& point, const KV7120PD9HX2_Data_t& record) {
  // This test comes before any use of value_row, because derive_points never sets a row for the
  // update time; its text is formatted from the record's stamp instead.
  if (point.source.table == Source::stamp) {
    char text[kUpdateTimeTextCapacity];
    return {false, 0.0, std::string(text, format_update_time(record, text))};
  }
  if (point.value_row == nullptr) return {false, 0.0, kInvalid.text};
  const Row& row = *point.value_row;
  const unsigned value = field_value(row, record);
  if (point.numeric) {
    // Divided in double precision, so 231 tenths is the double nearest 23.1.
    return {true, static_cast<double>(value) / std::round(1.0 / point.scale), {}};
  }
  return {false, 0.0, shown_text(row.kind, row.texts, value).text};
}

bool alarm_raised(const Point& point, const KV7120PD9HX2_Data_t& record) {
  return point.alarm_row != nullptr && field_value(*point.alarm_row, record) != 0;
}

std::string_view english_state(const Point& point, const KV7120PD9HX2_Data_t& record) {
  if (point.numeric || point.value_row == nullptr) return {};
  const Row& row = *point.value_row;
  return shown_text(row.kind, row.texts, field_value(row, record)).english;
}

std::vector<std::string_view> english_states(const Point& point) {
  std::vector<std::string_view> states;
  if (point.numeric || point.value_row == nullptr) return states;
  const Row& row = *point.value_row;
  const Texts texts = texts_of(row.kind, row.texts);
  for (std::size_t i = 0; i < texts.count; ++i) states.emplace_back(texts.items[i].english);
  if (shows_invalid(row.kind)) states.emplace_back(kInvalid.english);
  return states;
}

}  // namespace kv::view

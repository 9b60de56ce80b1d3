#include <cmath>
#include <functional>
#include <vector>

#include "view/points.h"
#include "view/sections.h"

namespace kv::view {
namespace {

bool same_label(const char* a, const char* b) {
  return std::string_view(a) == std::string_view(b);
}

// The rows that decide a point: the last write of its label in the root, and the last write of
// its "AlertArray" flag.
struct DecidingRows {
  const Row* value = nullptr;
  const Row* alarm = nullptr;
};

const std::vector<DecidingRows>& deciding_rows() {
  static const std::vector<DecidingRows> rows = [] {
    std::vector<DecidingRows> found(kPointCount);
    for (std::size_t i = 0; i < kPointCount; ++i) {
      for (const Section* section : kSectionsInWriteOrder) {
        for (const Row& row : *section) {
          if (!same_label(row.label, kPoints[i].label)) continue;
          found[i].value = &row;
          if (kind_row(row.kind).raises_alert) found[i].alarm = &row;
        }
      }
    }
    return found;
  }();
  return rows;
}

const DecidingRows* rows_of(const Point& point) {
  const std::less<const Point*> before;
  if (before(&point, kPoints) || !before(&point, kPoints + kPointCount)) return nullptr;
  return &deciding_rows()[static_cast<std::size_t>(&point - kPoints)];
}

}  // namespace

const Point* find_point(std::string_view key) {
  for (std::size_t i = 0; i < kPointCount; ++i) {
    if (key == kPoints[i].key) return &kPoints[i];
  }
  return nullptr;
}

PointValue point_value(const Point& point, const KV7120PD9HX2_Data_t& record) {
  if (point.source.table == Source::stamp) {
    char text[kUpdateTimeTextCapacity];
    return {false, 0.0, std::string(text, format_update_time(record, text))};
  }
  const DecidingRows* rows = rows_of(point);
  if (rows == nullptr || rows->value == nullptr) return {false, 0.0, kInvalidText};
  const Row& row = *rows->value;
  const KindRow& kind = kind_row(row.kind);
  const unsigned value = field_value(row, record);
  if (kind.number_form != nullptr) {
    // Divided in double precision, so 231 tenths is the double nearest 23.1.
    return {true, static_cast<double>(value) / std::round(1.0 / kind.scale), {}};
  }
  return {false, 0.0, shown_text(row.kind, row.texts, value).text};
}

bool alarm_raised(const Point& point, const KV7120PD9HX2_Data_t& record) {
  const DecidingRows* rows = rows_of(point);
  return rows != nullptr && rows->alarm != nullptr && field_value(*rows->alarm, record) != 0;
}

}  // namespace kv::view

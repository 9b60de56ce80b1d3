#pragma once

#include <optional>

#include "view/device_model.h"
#include "view/points.h"

namespace kv::app {

// A text point's code in `record`: the field value that shows its text, whose meaning
// `kvhost fields` gives by value ("0 off, 1 on, other invalid"), so that the outputs of numbers
// carry on/off, states and choices; nothing for a number, for the update time (no field) and
// for an alarm, whose flag is its number.
inline std::optional<unsigned> text_code(const view::Point& point,
                                         const DeviceModel::Record& record) {
  if (point.numeric || point.alarm || point.value_row == nullptr) return std::nullopt;
  return view::field_value(*point.value_row, record);
}

}  // namespace kv::app

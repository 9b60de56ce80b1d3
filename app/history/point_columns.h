#pragma once

#include <optional>
#include <string>
#include <vector>

#include "view/device_model.h"
#include "view/points.h"

namespace kv::app {

// The points that a history table or a plot shows: those of `keys`, in their order, or every
// numeric point when `keys` is empty. Throws SetupError naming an unknown key.
std::vector<const view::Point*> choose_points(const std::vector<std::string>& keys);

// A value as tables write it: the shortest text that reads back as the same value; a value
// that came from single precision (every view number does) as the shortest text of that
// float, so that 23.1 reads 23.1 and not 23.100000381469727.
std::string number_text(double value);

// A CSV field: quoted, with its quotes doubled, when it holds a comma, a quote or a line end.
std::string csv_field(const std::string& text);

}  // namespace kv::app

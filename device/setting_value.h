#pragma once

#include <optional>
#include <string_view>

namespace kv {

// A setting given as decimal text ("25", " 25 ", "+25", "25.0", "25.7"), in tenths, rounded
// to the nearest tenth (halves away from zero). Text that is not such a number, or whose
// tenths lie outside 0..65535, gives no value: a register must never receive a value that
// nobody asked for.
std::optional<unsigned> setting_tenths(std::string_view text);

}  // namespace kv

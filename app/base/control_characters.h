#pragma once

#include <string_view>

namespace kv::app {

// Whether `text` holds a control character (below 0x20, or 0x7F): never part of a name that
// reaches a path, a topic, a log line or a terminal.
constexpr bool has_control_character(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

static_assert(has_control_character("site\n1") && has_control_character("\x7F") &&
              !has_control_character("site-1"));

}  // namespace kv::app

#pragma once

#include <string>

namespace kv::app {

// The view text indented, with the labels as UTF-8; the text unchanged when it is not JSON.
std::string pretty_view(const std::string& text);

}  // namespace kv::app

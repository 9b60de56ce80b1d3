#pragma once

#include <string>

#include <jsoncpp/json/value.h>

namespace kv::tools {

// The view indented by two spaces, with its labels as UTF-8 (not \u escapes); no final newline.
std::string pretty_text(const Json::Value& view);

// The same for a view text; the text unchanged when it is not JSON.
std::string pretty_view(const std::string& text);

}  // namespace kv::tools

#pragma once

#include <string>

namespace kv::app {

// The words of `kvhost check`'s lines.

// "1 retry", "2 retries".
inline std::string count_text(long long count, const char* one, const char* several) {
  return std::to_string(count) + " " + (count == 1 ? one : several);
}

// The text, or "none" for an empty one.
inline std::string or_none(const std::string& text) {
  return text.empty() ? "none" : text;
}

}  // namespace kv::app

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::app {

// Whether `text` is UTF-8 throughout: no stray or missing continuation byte, no overlong form,
// no surrogate, nothing beyond U+10FFFF. `bad_at`, when given, gets where the first fault
// begins.
bool is_utf8(std::string_view text, std::size_t* bad_at = nullptr);

// Whether `text` holds a control character: one of C0 (NUL to U+001F, line breaks and tabs
// among them), DEL, or one of C1 (U+0080 to U+009F) written as UTF-8. Such a value would
// split a header or a log line, cut a topic or a path short at its NUL, or steer a terminal.
bool has_control_character(std::string_view text);

// `text` in double quotes, with quotes, backslashes and control characters escaped as in JSON
// (and a byte that is no UTF-8 as \xHH), so that it shows on one line as it is.
std::string quoted_text(std::string_view text);

}  // namespace kv::app

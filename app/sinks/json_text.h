#pragma once

#include <string>
#include <string_view>

#include "app/base/json_reading.h"

namespace kv::app {

// A view text of the plug-in (code 801) read back: far more than any view holds.
inline constexpr JsonLimits kViewTextLimits{1u << 20, 16};

// JSON written straight into a text, for the messages of every cycle, in the form jsoncpp's
// StreamWriter gives them (with "emitUTF8" and a precision of 15), without building a
// Json::Value.

// `text` as a JSON string: UTF-8 as it is; '"', '\' and the control characters escaped.
void append_json_string(std::string& out, std::string_view text);

// `number` as jsoncpp writes a double with a precision of 15: printf's "%.15g" with '.' as
// the decimal point whatever the locale, ".0" after a number that has neither a point nor an
// exponent, and null, 1e+9999 or -1e+9999 for what JSON has no number for.
void append_json_number(std::string& out, double number);

}  // namespace kv::app

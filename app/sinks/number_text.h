#pragma once

#include <string>

namespace kv::app {

// A finite `number` as printf's "%.15g" writes it, with '.' as the decimal point whatever the
// locale: the number text of the line protocol, and of JSON once ".0" marks a whole number.
// Returns whether the text is such a whole number: neither a point nor an exponent.
bool append_number_text(std::string& out, double number);

}  // namespace kv::app

/*
 * Appends strings and numbers to a text as JSON, without building a tree of values first. Both
 * functions only add to the end of `out`, so a caller can put a message together piece by piece.
 */
#include "app/sinks/json_text.h"

#include <cmath>

#include "app/sinks/number_text.h"

namespace kv::app {
namespace {

// The cast keeps UTF-8 bytes from 0x80 up out of the control range where char is signed.
bool needs_escape(char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

void append_escaped(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto code = static_cast<unsigned char>(c);
      const char escape[] = {'\\', 'u', '0', '0', kHex[code >> 4], kHex[code & 0xf]};
      out.append(escape, sizeof escape);
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain = 0;  // start of the run of characters taken as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!needs_escape(text[i])) continue;
    // Copies the run before the escaped character in one go; it is empty when two escapes follow
    // each other.
    out.append(text.data() + plain, i - plain);
    append_escaped(out, text[i]);
    plain = i + 1;
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

void append_json_number(std::string& out, double number) {
  if (std::isnan(number)) {
    out += "null";
    return;
  }
  if (std::isinf(number)) {
    out += number < 0 ? "-1e+9999" : "1e+9999";
    return;
  }
  // A whole number such as 5 thus reads 5.0 and stays recognisable as a double.
  if (append_number_text(out, number)) out += ".0";
}

}  // namespace kv::app

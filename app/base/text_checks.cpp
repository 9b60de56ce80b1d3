/*
 * Checks and quotes text that may or may not be UTF-8. Everything rests on sequence_at(), which
 * decodes one character strictly; the three public functions walk the text with it and differ in
 * what they do with a byte that begins none: is_utf8() stops, has_control_character() skips it,
 * and quoted_text() writes it as an escape.
 */
#include "app/base/text_checks.h"

#include <cstdint>

namespace kv::app {
namespace {

// The length of the UTF-8 sequence at `at` and its code point; 0 when none begins there.
std::size_t sequence_at(std::string_view text, std::size_t at, std::uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) {
    code = first;
    return 1;
  }
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  // 0xc0 and 0xc1 are left out because they could only encode code points below 0x80, and leads
  // above 0xf4 because they lie beyond 0x10ffff.
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2;
    code = first & 0x1fu;
    lowest = 0x80;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3;
    code = first & 0x0fu;
    lowest = 0x800;
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4;
    code = first & 0x07u;
    lowest = 0x10000;
  } else {
    return 0;  // a continuation byte, or a lead byte that can only begin an overlong form
  }
  // The sequence is cut off by the end of the text; `at` lies within the text, so the subtraction
  // cannot wrap.
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0u) != 0x80) return 0;
    // Each continuation byte adds six bits: c3 a9 starts as 0x03 and becomes 0xe9.
    code = (code << 6) | (byte(i) & 0x3fu);
  }
  // Refuses overlong forms, such as e0 80 80, which gives 0 where three bytes must reach 0x800,
  // and also surrogates.
  if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

bool is_control(std::uint32_t code) {
  return code < 0x20 || (code >= 0x7f && code <= 0x9f);
}

}  // namespace

// `bad_at` is set only when the answer is false, to the offset where decoding failed.
bool is_utf8(std::string_view text, std::size_t* bad_at) {
  std::uint32_t code = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_at(text, at, code);
    if (length == 0) {
      if (bad_at != nullptr) *bad_at = at;
      return false;
    }
    at += length;
  }
  return true;
}

bool has_control_character(std::string_view text) {
  std::uint32_t code = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_at(text, at, code);
    // A byte that is no UTF-8 is passed over: a path may be in another encoding.
    if (length != 0 && is_control(code)) return true;
    at += length == 0 ? 1 : length;
  }
  return false;
}

std::string quoted_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  std::uint32_t code = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_at(text, at, code);
    const auto byte = static_cast<unsigned char>(text[at]);
    // Only one byte is passed, so a valid character right after it is still read as such.
    if (length == 0) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
      ++at;
      continue;
    }
    if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == '\b') {
      out += "\\b";
    } else if (code == '\f') {
      out += "\\f";
    } else if (is_control(code)) {
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xf];
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out + "\"";
}

}  // namespace kv::app

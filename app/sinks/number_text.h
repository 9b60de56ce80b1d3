#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

#include "view/points.h"

namespace kv::app {

// A finite `number` as printf's "%.15g" writes it, with '.' as the decimal point whatever the
// locale: the number text of the line protocol, and of JSON once ".0" marks a whole number.
// Returns whether the text is such a whole number: neither a point nor an exponent.
bool append_number_text(std::string& out, double number);

// A numeric point's value is its field value divided by a power of ten (view::point_value):
// how many fraction digits that gives, or kNoPowerOfTen for a scale that is none (at most 4).
inline constexpr unsigned char kNoPowerOfTen = 0xFF;
unsigned char fraction_digits_of(const view::Point& point);

inline constexpr std::uint32_t kPowersOfTen[] = {1, 10, 100, 1000, 10000};

// `value` divided by 10^fraction_digits (at most 4) in decimal, without trailing zeros or a
// point after a whole number: what "%.15g" writes for the double nearest to it, without a
// double. Writes at most kLongestScaled bytes at `out`; returns the end.
inline constexpr std::size_t kLongestScaled = 11;  // 4294967295
inline char* write_scaled(std::uint32_t value, unsigned char fraction_digits, char* out) {
  const std::uint32_t power = kPowersOfTen[fraction_digits];
  out = std::to_chars(out, out + kLongestScaled, value / power).ptr;
  std::uint32_t fraction = value % power;
  if (fraction == 0) return out;
  unsigned char digits = fraction_digits;
  for (; fraction % 10 == 0; fraction /= 10) --digits;
  *out++ = '.';
  for (unsigned char i = digits; i > 0; --i, fraction /= 10) {
    out[i - 1] = static_cast<char>('0' + fraction % 10);
  }
  return out + digits;
}

}  // namespace kv::app

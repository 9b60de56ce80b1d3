/*
 * Turns decimal text into tenths in one left-to-right pass with integers only, so no binary
 * fraction can shift the rounding.
 */
#include "device/setting_value.h"

namespace kv {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr unsigned long kMaxTenths = 65535;

}  // namespace

std::optional<unsigned> setting_tenths(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  // Whole units, capped once the value can no longer fit.
  unsigned long units = 0;
  std::size_t digits = 0;
  for (; i < n && is_digit(text[i]); ++i, ++digits) {
    // Further digits are still consumed but not added, so units stays at most 655359 and cannot
    // wrap back into range.
    if (units <= kMaxTenths) units = units * 10 + static_cast<unsigned long>(text[i] - '0');
  }
  unsigned long tenth = 0;
  bool round_up = false;
  if (i < n && text[i] == '.') {
    ++i;
    for (std::size_t place = 0; i < n && is_digit(text[i]); ++i, ++place, ++digits) {
      if (place == 0) tenth = static_cast<unsigned long>(text[i] - '0');
      // The second decimal alone decides the rounding: 25.15 gives 250 + 1 + 1 = 252, and 25.96
      // carries to 260.
      if (place == 1) round_up = text[i] >= '5';
    }
  }
  while (i < n && is_blank(text[i])) ++i;
  // A lone sign or point has no digits; "5." and ".5" pass.
  if (digits == 0 || i != n) return std::nullopt;

  if (units > kMaxTenths) return std::nullopt;
  const unsigned long tenths = units * 10 + tenth + (round_up ? 1 : 0);
  if (tenths > kMaxTenths) return std::nullopt;
  // Tested after rounding: -0.04 becomes 0 and passes, -0.05 becomes 1 and is refused.
  if (negative && tenths != 0) return std::nullopt;
  return static_cast<unsigned>(tenths);
}

}  // namespace kv

#include "app/sinks/number_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kv::app {
namespace {

constexpr int kPrecision = 15;
constexpr std::int64_t kMostDigits = 1000000000000000;  // 10^15: at most 15 digits below it

bool append_through_printf(std::string& out, double number) {
  char text[40];
  const int printed = std::snprintf(text, sizeof text, "%.*g", kPrecision, number);
  if (printed <= 0) return false;
  const auto length = static_cast<std::size_t>(printed);
  bool whole = true;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == ',') text[i] = '.';
    if (text[i] == '.' || text[i] == 'e') whole = false;
  }
  out.append(text, length);
  return whole;
}

}  // namespace

// A number that is the double nearest to a decimal of at most 15 significant digits and at
// most 4 fraction digits, as every value of a register in its unit is, is written from that
// decimal: "%.15g" gives exactly its digits (a double tells such decimals apart), without
// trailing zeros, and never the exponent form (the number lies between 1e-4 and 1e15).
bool append_number_text(std::string& out, double number) {
  if (number == 0) {
    out += std::signbit(number) ? "-0" : "0";
    return true;
  }
  if (!(std::fabs(number) < static_cast<double>(kMostDigits))) {
    return append_through_printf(out, number);
  }
  for (std::size_t places = 0; places < std::size(kPowersOfTen); ++places) {
    const double scale = static_cast<double>(kPowersOfTen[places]);
    const double scaled = std::round(number * scale);
    if (!(std::fabs(scaled) < static_cast<double>(kMostDigits))) break;
    const auto digits = static_cast<std::int64_t>(scaled);
    if (static_cast<double>(digits) / scale != number) continue;
    std::uint64_t left =
        digits < 0 ? static_cast<std::uint64_t>(-digits) : static_cast<std::uint64_t>(digits);
    char text[24];
    char* const end = text + sizeof text;
    char* at = end;
    for (std::size_t i = 0; i < places; ++i, left /= 10) *--at = char('0' + left % 10);
    if (places > 0) *--at = '.';
    do {
      *--at = char('0' + left % 10);
      left /= 10;
    } while (left != 0);
    if (digits < 0) *--at = '-';
    out.append(at, static_cast<std::size_t>(end - at));
    return places == 0;
  }
  return append_through_printf(out, number);
}

unsigned char fraction_digits_of(const view::Point& point) {
  const double divisor = std::round(1.0 / point.scale);
  for (unsigned char digits = 0; digits < std::size(kPowersOfTen); ++digits) {
    if (divisor == kPowersOfTen[digits]) return digits;
  }
  return kNoPowerOfTen;
}

}  // namespace kv::app

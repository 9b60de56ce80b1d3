#include "view/json_number.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kv::view {
namespace {

constexpr int kSignificantDigits = 17;  // jsoncpp's precision for doubles

constexpr std::uint32_t kPowersOfTen[] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000,
};
constexpr int kChunkDigits = 9;  // digits of one step of the fraction: 10^9 < 2^30
constexpr std::uint32_t kBillion = kPowersOfTen[kChunkDigits];

// "00" to "99": two digits a step.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the `digits` last decimal digits of `value`, leading zeros included.
char* write_digits(std::uint32_t value, int digits, char* out) {
  char* const end = out + digits;
  char* at = end;
  for (; digits >= 2; digits -= 2) {
    const std::uint32_t rest = value / 100;
    at -= 2;
    std::memcpy(at, kDigitPairs + 2 * (value - 100 * rest), 2);
    value = rest;
  }
  if (digits == 1) *--at = static_cast<char>('0' + value % 10);
  return end;
}

int digit_count(std::uint32_t value) {
  int count = 1;
  while (count < 10 && value >= kPowersOfTen[count]) ++count;
  return count;
}

std::size_t with_point_or_exponent(char* text, std::size_t length) {
  if (std::memchr(text, '.', length) == nullptr && std::memchr(text, 'e', length) == nullptr) {
    text[length++] = '.';
    text[length++] = '0';
  }
  return length;
}

// What jsoncpp itself does: the C library's "%.17g", a ',' of the locale made a '.', and the
// texts it writes for the numbers JSON has no form for.
std::size_t write_through_printf(double number, char* text) {
  const char* special = nullptr;
  if (std::isnan(number)) {
    special = "null";
  } else if (std::isinf(number)) {
    special = number < 0 ? "-1e+9999" : "1e+9999";
  }
  if (special != nullptr) {
    const std::size_t length = std::strlen(special);
    std::memcpy(text, special, length);
    return length;
  }
  const int printed =
      std::snprintf(text, kJsonNumberCapacity - 2, "%.*g", kSignificantDigits, number);
  if (printed <= 0) return 0;
  const auto length = static_cast<std::size_t>(printed);
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == ',') text[i] = '.';
  }
  return with_point_or_exponent(text, length);
}

// The number integer + fraction / 2^k (integer < 10^9, fraction < 2^k, 1 <= k <= 32) as "%.17g"
// writes it, or nullptr where "%g" takes the exponent form (below 10^-4). The fraction's
// decimal digits come nine at a time (the fraction times 10^9: its integer part the digits,
// the rest the fraction left), as far as the 17th significant digit; the fraction left then
// rounds the last of them, to nearest, ties to even, as the C library rounds in the default
// mode.
char* write_fraction_number(std::uint32_t integer, std::uint64_t fraction, int k, char* out) {
  const std::uint64_t one = std::uint64_t{1} << k;
  int kept = 0;  // fraction digits up to the 17th significant one
  if (integer != 0) {
    kept = kSignificantDigits - digit_count(integer);
  } else {
    int zeros = 0;  // leading zeros of the fraction: the number is below 10^-zeros
    while (zeros < 4 && fraction * kPowersOfTen[zeros + 1] < one) ++zeros;
    if (zeros == 4) return nullptr;
    kept = kSignificantDigits + zeros;
  }
  // The fraction has at most k digits (exactly k, the last not 0, when it is odd, as a mantissa
  // without trailing zero bits makes it): when they are all kept there is nothing to round.
  if (k < kept) kept = k;

  std::uint32_t chunks[3] = {};
  int widths[3] = {};
  int count = 0;
  for (int left = kept; left > 0 && fraction != 0; left -= widths[count++]) {
    const int width = left < kChunkDigits ? left : kChunkDigits;
    const std::uint64_t scaled = fraction * kPowersOfTen[width];
    chunks[count] = static_cast<std::uint32_t>(scaled >> k);
    widths[count] = width;
    fraction = scaled & (one - 1);
  }
  const std::uint64_t half = one >> 1;
  if (fraction > half || (fraction == half && (chunks[count - 1] & 1) != 0)) {
    int i = count - 1;
    for (; i >= 0 && ++chunks[i] == kPowersOfTen[widths[i]]; --i) chunks[i] = 0;
    if (i < 0) ++integer;
  }
  while (count > 0 && chunks[count - 1] == 0) --count;

  out = write_digits(integer, digit_count(integer), out);
  *out++ = '.';
  if (count == 0) {
    *out++ = '0';
    return out;
  }
  for (int i = 0; i < count - 1; ++i) out = write_digits(chunks[i], widths[i], out);
  std::uint32_t last = chunks[count - 1];
  int width = widths[count - 1];
  for (; last % 10 == 0; last /= 10) --width;
  return write_digits(last, width, out);
}

}  // namespace

char* write_decimal(std::uint32_t value, char* out) {
  return write_digits(value, digit_count(value), out);
}

std::size_t write_json_number(double number, char* text) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &number, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);

  char* out = text;
  if (negative) *out++ = '-';
  if (biased_exponent == 0 && mantissa == 0) {
    std::memcpy(out, "0.0", 3);
    return static_cast<std::size_t>(out + 3 - text);
  }
  // Infinities, NaN and subnormal numbers take the C library's way.
  if (biased_exponent == 0x7ff || biased_exponent == 0) return write_through_printf(number, text);

  // number = ±mantissa × 2^shift, the mantissa without trailing zero bits.
  mantissa |= std::uint64_t{1} << 52;
  const int zero_bits = __builtin_ctzll(mantissa);
  mantissa >>= zero_bits;
  const int shift = biased_exponent - 1075 + zero_bits;
  // Whole numbers below 10^9, and fractions of at most 32 bits with a whole part below 10^9
  // (every single-precision number of the view): the rest takes the C library's way.
  if (shift >= 0) {
    if (shift >= 30 || mantissa >= (kBillion >> shift)) return write_through_printf(number, text);
    out = write_decimal(static_cast<std::uint32_t>(mantissa << shift), out);
    std::memcpy(out, ".0", 2);
    return static_cast<std::size_t>(out + 2 - text);
  }
  const int k = -shift;
  if (k > 32 || (mantissa >> k) >= kBillion) return write_through_printf(number, text);
  const std::uint64_t fraction = mantissa & ((std::uint64_t{1} << k) - 1);
  out = write_fraction_number(static_cast<std::uint32_t>(mantissa >> k), fraction, k, out);
  if (out == nullptr) return write_through_printf(number, text);
  return static_cast<std::size_t>(out - text);
}

}  // namespace kv::view

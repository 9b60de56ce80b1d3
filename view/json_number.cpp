#include "view/json_number.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kv::view {
namespace {

constexpr int kSignificantDigits = 17;  // jsoncpp's precision for doubles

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

// The exact decimal digits of a number m × 2^-k (m < 2^53, k <= 60): the integer part, then
// one fraction digit per step (the fraction times ten, its integer part the digit) until the
// fraction is used up or there are enough digits to round. Rounding is to nearest, ties to
// even, as the C library rounds in the default mode.
class ExactDigits {
 public:
  // Where digits[i] stands: 10^(point - 1 - i). digits[0] is a leading zero that a carry can
  // turn into 1.
  static constexpr int kCapacity = 1 + 20 + kSignificantDigits + 2;
  unsigned char digits[kCapacity] = {};
  int point = 1;  // index of the first fraction digit
  int first = 1;  // index of the first significant digit
  int end = 1;    // one past the last digit kept

  ExactDigits(std::uint64_t integer, std::uint64_t fraction, int k) {
    unsigned char reversed[20];
    int count = 0;
    // 32-bit division where it will do: a 32-bit controller divides 64-bit numbers in software.
    for (; integer > UINT32_MAX; integer /= 10) {
      reversed[count++] = static_cast<unsigned char>(integer % 10);
    }
    for (auto small = static_cast<std::uint32_t>(integer); small != 0; small /= 10) {
      reversed[count++] = static_cast<unsigned char>(small % 10);
    }
    for (int i = 0; i < count; ++i) digits[1 + i] = reversed[count - 1 - i];
    point = end = 1 + count;
    first = count > 0 ? 1 : -1;

    // One digit more than is kept decides the rounding; whatever follows only breaks a tie.
    const std::uint64_t mask = (std::uint64_t{1} << k) - 1;
    while (fraction != 0 && (first < 0 || end < first + kSignificantDigits + 1)) {
      fraction *= 10;
      const auto digit = static_cast<unsigned char>(fraction >> k);
      fraction &= mask;
      if (first < 0 && digit != 0) first = end;
      digits[end++] = digit;
    }
    round(fraction != 0);
    while (end > point && digits[end - 1] == 0) --end;
  }

  // The decimal exponent of the first significant digit, as "%g" takes it.
  int exponent() const { return point - 1 - first; }

 private:
  void round(bool more_after) {
    const int last = first + kSignificantDigits;  // the first digit not kept
    if (last >= end) return;
    const unsigned char next = digits[last];
    bool more = more_after;
    for (int i = last + 1; i < end; ++i) more = more || digits[i] != 0;
    const bool up = next > 5 || (next == 5 && (more || digits[last - 1] % 2 == 1));
    for (int i = last; i < end; ++i) digits[i] = 0;
    end = last > point ? last : point;
    if (!up) return;
    int i = last - 1;
    for (; digits[i] == 9; --i) digits[i] = 0;
    ++digits[i];
    if (i < first) first = i;
  }
};

}  // namespace

std::size_t write_json_number(double number, char* text) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &number, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);

  std::size_t length = 0;
  if (negative) text[length++] = '-';
  if (biased_exponent == 0 && mantissa == 0) {
    std::memcpy(text + length, "0.0", 3);
    return length + 3;
  }
  // Infinities, NaN and subnormal numbers take the C library's way.
  if (biased_exponent == 0x7ff || biased_exponent == 0) return write_through_printf(number, text);

  // number = ±mantissa × 2^shift, the mantissa without trailing zero bits.
  mantissa |= std::uint64_t{1} << 52;
  int shift = biased_exponent - 1075;
  while (shift < 0 && (mantissa & 1) == 0) {
    mantissa >>= 1;
    ++shift;
  }
  if (shift > 10 || shift < -60) return write_through_printf(number, text);
  const int k = shift < 0 ? -shift : 0;
  const std::uint64_t integer = shift >= 0 ? mantissa << shift : mantissa >> k;
  const std::uint64_t fraction = shift >= 0 ? 0 : mantissa & ((std::uint64_t{1} << k) - 1);

  const ExactDigits exact(integer, fraction, k);
  // "%g" writes the exponent form outside these; the numbers of the view never are.
  if (exact.exponent() < -4 || exact.exponent() >= kSignificantDigits) {
    return write_through_printf(number, text);
  }
  if (exact.first >= exact.point) {
    text[length++] = '0';
  } else {
    for (int i = exact.first; i < exact.point; ++i) text[length++] = char('0' + exact.digits[i]);
  }
  if (exact.end == exact.point) return with_point_or_exponent(text, length);
  text[length++] = '.';
  for (int i = exact.point; i < exact.end; ++i) text[length++] = char('0' + exact.digits[i]);
  return length;
}

}  // namespace kv::view

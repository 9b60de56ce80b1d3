#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kv::view {

// Room for the longest text of any double (sign, 17 digits, point, exponent, ".0").
inline constexpr std::size_t kJsonNumberCapacity = 32;

// Writes `number` as jsoncpp 1.9.5 writes a double: printf's "%.17g" with '.' as the decimal
// point whatever the locale, then ".0" after a number that has neither a point nor an
// exponent. `text` holds at least kJsonNumberCapacity bytes; returns the length, no zero byte.
std::size_t write_json_number(double number, char* text);

// Writes `value` in plain decimal digits (at most 10) at `out`; returns the end.
char* write_decimal(std::uint32_t value, char* out);

// Writes "true" or "false" at `out`; returns the end.
inline char* write_boolean(bool value, char* out) {
  if (value) {
    std::memcpy(out, "true", 4);
    return out + 4;
  }
  std::memcpy(out, "false", 5);
  return out + 5;
}

}  // namespace kv::view

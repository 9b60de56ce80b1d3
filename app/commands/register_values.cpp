/*
 * Converts between the text of a value and the one or two registers that hold it. Both directions
 * pass through a 32-bit pattern: value_text builds it with bits_of and then formats it, while
 * encode_value parses the text, checks its range and splits the pattern with words_of. bits_of and
 * words_of must stay exact inverses, or a value written in some order would read back differently.
 */
#include "app/commands/register_values.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kv::app {
namespace {

// Checked at compile time because bits_of and words_of tell only one register from two, and a real
// fills all 32 bits. A new table row that breaks this stops the build.
constexpr bool types_are_sound() {
  for (const ValueType& type : kValueTypes) {
    if (type.registers != 1 && type.registers != 2) return false;
    if (type.kind == ValueKind::real && type.registers != 2) return false;
  }
  return true;
}
static_assert(types_are_sound(), "a value takes one or two registers; a float32 two");
static_assert(kValueTypes[0].registers == 1 && kValueTypes[0].kind == ValueKind::unsigned_integer,
              "the first type, the default, reads a register as it is");

std::uint16_t swapped_bytes(std::uint16_t word) {
  // The shift is done in int, so the cast has to drop the bits above 16: 0x1234 gives 0x123412,
  // then 0x3412.
  return static_cast<std::uint16_t>((word << 8) | (word >> 8));
}

// The 32 (or 16) bits of a value from its registers, and back.
std::uint32_t bits_of(const ValueType& type, const WordOrder& order, const std::uint16_t* words) {
  // A single register ignores the order altogether, its bytes included.
  if (type.registers == 1) return words[0];
  std::uint16_t first = words[0];
  std::uint16_t second = words[1];
  if (order.bytes_swapped) {
    first = swapped_bytes(first);
    second = swapped_bytes(second);
  }
  // For 23.5 (0x41BC0000) in CDAB the registers are 0x0000, 0x41BC: the second one becomes the
  // high half.
  const std::uint32_t high = order.words_swapped ? second : first;
  const std::uint32_t low = order.words_swapped ? first : second;
  return (high << 16) | low;
}

std::vector<std::uint16_t> words_of(const ValueType& type, const WordOrder& order,
                                    std::uint32_t bits) {
  if (type.registers == 1) return {static_cast<std::uint16_t>(bits)};
  std::uint16_t high = static_cast<std::uint16_t>(bits >> 16);
  std::uint16_t low = static_cast<std::uint16_t>(bits & 0xFFFF);
  if (order.bytes_swapped) {
    high = swapped_bytes(high);
    low = swapped_bytes(low);
  }
  // 0x12345678 in DCBA has its halves turned into 0x3412 and 0x7856, then goes out as 0x7856,
  // 0x3412.
  return order.words_swapped ? std::vector<std::uint16_t>{low, high}
                             : std::vector<std::uint16_t>{high, low};
}

int bit_count(const ValueType& type) {
  return 16 * type.registers;
}

long long lowest(const ValueType& type) {
  // The shifts are made in long long because a 32-bit type needs 1 << 32, which does not fit an
  // int. An int16 gets -32768 here.
  return type.kind == ValueKind::signed_integer ? -(1LL << (bit_count(type) - 1)) : 0;
}

long long highest(const ValueType& type) {
  return type.kind == ValueKind::signed_integer ? (1LL << (bit_count(type) - 1)) - 1
                                                : (1LL << bit_count(type)) - 1;
}

std::string range_error(const ValueType& type) {
  if (type.kind == ValueKind::hex) return "must be 0x0000 to 0xFFFF";
  return "must be a whole number " + std::to_string(lowest(type)) + " to " +
         std::to_string(highest(type));
}

template <class Row, std::size_t N>
const Row* row_named(const Row (&rows)[N], std::string_view name) {
  for (const Row& row : rows) {
    // Names match exactly, case included. The pointer leads into a constant table, so it stays
    // valid, and an unknown name gives nullptr.
    if (name == row.name) return &row;
  }
  return nullptr;
}

template <class Row, std::size_t N>
std::string names(const Row (&rows)[N]) {
  std::string text;
  for (const Row& row : rows) text += (text.empty() ? "" : ", ") + std::string(row.name);
  return text;
}

}  // namespace

const ValueType* value_type_named(std::string_view name) {
  return row_named(kValueTypes, name);
}

const WordOrder* word_order_named(std::string_view name) {
  return row_named(kWordOrders, name);
}

std::string value_type_names() {
  return names(kValueTypes);
}

std::string word_order_names() {
  return names(kWordOrders);
}

// `words` must hold as many registers as the type takes; nothing here can check it.
std::string value_text(const ValueType& type, const WordOrder& order, const std::uint16_t* words) {
  const std::uint32_t bits = bits_of(type, order, words);
  char text[48];
  switch (type.kind) {
    case ValueKind::unsigned_integer:
      return std::to_string(bits);
    case ValueKind::signed_integer: {
      const long long sign = 1LL << (bit_count(type) - 1);
      const long long value = static_cast<long long>(bits);
      // Two's complement by hand: an int16 of 0xFFF4 is 65524, at or above the sign value 32768,
      // so 65536 is taken off and -12 is left.
      return std::to_string(value >= sign ? value - 2 * sign : value);
    }
    case ValueKind::hex:
      std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(bits));
      return text;
    case ValueKind::real: {
      float value = 0;
      std::memcpy(&value, &bits, sizeof value);
      std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
      return text;
    }
  }
  return "?";
}

EncodedValue encode_value(const ValueType& type, const WordOrder& order, const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  // The strto functions set errno on overflow but do not clear it, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  switch (type.kind) {
    case ValueKind::signed_integer:
    case ValueKind::unsigned_integer: {
      const long long value = std::strtoll(start, &end, 10);
      // Empty text needs its own test, since `end` then already stands on the terminator. ERANGE
      // catches what strtoll clamps to its own limits.
      if (text.empty() || *end != '\0' || errno == ERANGE || value < lowest(type) ||
          value > highest(type)) {
        return {{}, range_error(type)};
      }
      // The mask keeps the two's complement bits: -12 becomes 0xFFFFFFF4, which words_of cuts to
      // 0xFFF4 for an int16.
      return {words_of(type, order, static_cast<std::uint32_t>(value & 0xFFFFFFFFLL)), ""};
    }
    case ValueKind::hex: {
      // A bare "0x" does not count as prefixed; strtoul then reads the 0, stops at the x, and the
      // text is refused.
      const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
      const char* digits = prefixed ? start + 2 : start;
      const unsigned long value = std::strtoul(digits, &end, 16);
      // strtoul accepts a minus sign and wraps the result round, so a leading sign is refused by
      // looking at the text.
      if (*digits == '\0' || *digits == '-' || *digits == '+' || *end != '\0' || errno == ERANGE ||
          value > 0xFFFF) {
        return {{}, range_error(type)};
      }
      return {words_of(type, order, static_cast<std::uint32_t>(value)), ""};
    }
    case ValueKind::real: {
      const double value = std::strtod(start, &end);
      // The range is checked while still a double, because converting one beyond float's range is
      // undefined. Overflow in strtod gives infinity, so isfinite covers it without errno.
      if (text.empty() || *end != '\0' || !std::isfinite(value) || std::fabs(value) > FLT_MAX) {
        return {{}, "must be a finite number within a float32 (about ±3.4e38)"};
      }
      const float single = static_cast<float>(value);
      std::uint32_t bits = 0;
      std::memcpy(&bits, &single, sizeof bits);
      return {words_of(type, order, bits), ""};
    }
  }
  return {{}, "unknown type"};
}

}  // namespace kv::app

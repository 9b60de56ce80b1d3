#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// How kvhost read and write take the words of a register table: as 16-bit numbers, or two
// registers to a 32-bit number, in one of the four orders of its bytes A (most significant)
// to D.
enum class ValueKind { signed_integer, unsigned_integer, real, hex };

struct ValueType {
  const char* name;  // as --type gives it
  int registers;     // 1 or 2
  ValueKind kind;
};

// clang-format off
inline constexpr ValueType kValueTypes[] = {
  {"uint16",  1, ValueKind::unsigned_integer},
  {"int16",   1, ValueKind::signed_integer},
  {"hex",     1, ValueKind::hex},
  {"int32",   2, ValueKind::signed_integer},
  {"uint32",  2, ValueKind::unsigned_integer},
  {"float32", 2, ValueKind::real},
};
// clang-format on

// The bytes A B C D of a 32-bit value as the two registers hold them: ABCD is the first
// register A B (most significant byte first), the second C D.
struct WordOrder {
  const char* name;    // as --order gives it
  bool words_swapped;  // the first register holds C D
  bool bytes_swapped;  // each register holds its two bytes the other way round
};

// clang-format off
inline constexpr WordOrder kWordOrders[] = {
  {"ABCD", false, false},
  {"CDAB", true,  false},
  {"BADC", false, true},
  {"DCBA", true,  true},
};
// clang-format on

const ValueType* value_type_named(std::string_view name);
const WordOrder* word_order_named(std::string_view name);
// "uint16, int16, ...", for the help and the errors.
std::string value_type_names();
std::string word_order_names();

// The number in `words` (one or two registers, as the type takes them) as text: 23.5, -12,
// 0x00F0.
std::string value_text(const ValueType& type, const WordOrder& order, const std::uint16_t* words);
// The registers that hold `text` as a value of `type`, or the reason it fits none ("must be
// -32768 to 32767").
struct EncodedValue {
  std::vector<std::uint16_t> words;
  std::string error;  // when words is empty
};
EncodedValue encode_value(const ValueType& type, const WordOrder& order, const std::string& text);

}  // namespace kv::app

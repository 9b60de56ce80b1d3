// Registers as numbers: each type's range at its edges and the four byte orders, with the
// values written out from the IEEE 754 and two's complement encodings.
#include <gtest/gtest.h>

#include "app/commands/register_values.h"

namespace kv::app {
namespace {

using Words = std::vector<std::uint16_t>;

// Both lookups are dereferenced unchecked, so `type` and `order` must be names they know. The
// error text is dropped: a refused value shows here only as an empty list.
Words encoded(const char* type, const char* order, const std::string& text) {
  return encode_value(*value_type_named(type), *word_order_named(order), text).words;
}

// Only a pointer goes to value_text, without a length, so `words` must hold all the registers of
// the type: one for the 16-bit types and hex, two for the 32-bit ones.
std::string decoded(const char* type, const char* order, const Words& words) {
  return value_text(*value_type_named(type), *word_order_named(order), words.data());
}

// The words stand with the high one first: -1.5 has sign 1, exponent 127 and fraction .5, so
// 0xBFC00000, split into 0xBFC0 and 0x0000.
struct EdgeCase {
  const char* type;
  const char* text;
  Words words;  // ABCD; empty: refused
};

// clang-format off
const EdgeCase kEdges[] = {
  {"int16",   "-32768",      {0x8000}},
  {"int16",   "32767",       {0x7FFF}},
  {"int16",   "32768",       {}},
  {"int16",   "-32769",      {}},
  {"uint16",  "65535",       {0xFFFF}},
  {"uint16",  "-1",          {}},
  {"hex",     "0xFFFF",      {0xFFFF}},
  {"hex",     "beef",        {0xBEEF}},
  {"hex",     "-1",          {}},
  {"hex",     "0x",          {}},
  {"int32",   "-2147483648", {0x8000, 0x0000}},
  {"int32",   "2147483647",  {0x7FFF, 0xFFFF}},
  {"int32",   "2147483648",  {}},
  {"uint32",  "4294967295",  {0xFFFF, 0xFFFF}},
  {"uint32",  "4294967296",  {}},
  {"uint32",  "",            {}},
  {"uint32",  "1.0",         {}},
  {"float32", "-1.5",        {0xBFC0, 0x0000}},
  {"float32", "23.5",        {0x41BC, 0x0000}},
  {"float32", "3.4e38",      {0x7F7F, 0xC99E}},
  {"float32", "inf",         {}},
  {"float32", "1e39",        {}},
};
// clang-format on

TEST(RegisterValues, EachTypeTakesItsRangeAndNothingElse) {
  for (const EdgeCase& edge : kEdges) {
    EXPECT_EQ(encoded(edge.type, "ABCD", edge.text), edge.words) << edge.type << " " << edge.text;
  }
  // The table compares words alone; this asks that a refusal also gives a message. 40000 would fit
  // 16 bits unsigned but is above 32767.
  EXPECT_NE(encode_value(*value_type_named("int16"), *word_order_named("ABCD"), "40000").error, "");
}

TEST(RegisterValues, TheFourOrdersPlaceTheBytesAToD) {
  // 0x11223344: A = 11, B = 22, C = 33, D = 44.
  EXPECT_EQ(encoded("uint32", "ABCD", "287454020"), (Words{0x1122, 0x3344}));
  // CDAB swaps the registers, BADC the bytes within each, DCBA does both.
  EXPECT_EQ(encoded("uint32", "CDAB", "287454020"), (Words{0x3344, 0x1122}));
  EXPECT_EQ(encoded("uint32", "BADC", "287454020"), (Words{0x2211, 0x4433}));
  EXPECT_EQ(encoded("uint32", "DCBA", "287454020"), (Words{0x4433, 0x2211}));
  // A round trip alone would pass if both directions shared one mistake; the literal words above
  // pin the encoding.
  for (const char* order : {"ABCD", "CDAB", "BADC", "DCBA"}) {
    EXPECT_EQ(decoded("uint32", order, encoded("uint32", order, "287454020")), "287454020");
    EXPECT_EQ(decoded("float32", order, encoded("float32", order, "-1.5")), "-1.5");
    EXPECT_EQ(decoded("int32", order, encoded("int32", order, "-100000")), "-100000");
  }
}

TEST(RegisterValues, SixteenBitTypesReadOneRegister) {
  EXPECT_EQ(decoded("uint16", "ABCD", {0xFFFB}), "65531");
  // The same bits as above, now signed: 65531 - 65536 = -5.
  EXPECT_EQ(decoded("int16", "ABCD", {0xFFFB}), "-5");
  EXPECT_EQ(decoded("hex", "ABCD", {0x00E6}), "0x00E6");
  EXPECT_EQ(decoded("int32", "ABCD", {0xFFFF, 0xFFFB}), "-5");
}

}  // namespace
}  // namespace kv::app

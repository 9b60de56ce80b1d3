/*
 * Checks the conversion of decimal text to whole tenths, the unit in which settings are written,
 * and which texts are refused with an empty optional.
 */
#include <gtest/gtest.h>

#include "device/setting_value.h"

namespace kv::test {
namespace {

TEST(SettingValue, DecimalTextInTenths) {
  const struct {
    const char* text;
    std::optional<unsigned> tenths;
  } cases[] = {
      {"25", 250u},
      {" 25 ", 250u},
      {"+25", 250u},
      {"25.0", 250u},
      {"25.7", 257u},
      {"25.74", 257u},
      {"25.75", 258u},
      {"25.", 250u},
      {".5", 5u},
      {"0", 0u},
      {"-0", 0u},
      {"6553.5", 65535u},
      {"6553.54", 65535u},
      {"3277", 32770u},
      {"\t7\n", 70u},
      {"0025", 250u},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"abc", std::nullopt},
      {"25abc", std::nullopt},
      {"1e3", std::nullopt},
      {"1e3x", std::nullopt},
      {"-5", std::nullopt},
      {"-0.1", std::nullopt},
      {"6554", std::nullopt},
      {"6553.55", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"2 5", std::nullopt},
      {"+-2", std::nullopt},
      {".", std::nullopt},
      {"25,5", std::nullopt},
      {"0x10", std::nullopt},
  };
  // The second decimal rounds: 25.74 gives 257 and 25.75 gives 258. The limit applies after
  // rounding, so 6553.54 still gives 65535, while 6553.55 would give 65536 and is refused.
  for (const auto& c : cases) {
    EXPECT_EQ(setting_tenths(c.text), c.tenths) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace kv::test

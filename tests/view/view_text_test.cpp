#include <gtest/gtest.h>
#include <jsoncpp/json/value.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/view/view_test_support.h"
#include "view/json_number.h"
#include "view/kinds.h"
#include "view/legacy_json.h"
#include "view/sections.h"
#include "view/view_text.h"

namespace kv::test {
namespace {

using view::Kind;

// The writer's text of one value, without the newline it ends with.
std::string writer_text(const Json::Value& value) {
  std::string text = legacy_json::fast_write(value);
  text.pop_back();
  return text;
}

// A kind's texts quoted by the writer, as the text column takes them.
struct Quoted {
  explicit Quoted(view::Texts texts) {
    for (std::size_t i = 0; i < texts.count; ++i)
      strings.push_back(writer_text(texts.items[i].text));
    views.assign(strings.begin(), strings.end());
    invalid = writer_text(view::kInvalidText);
    quoted = {views.data(), views.size(), invalid};
  }
  std::vector<std::string> strings;
  std::vector<std::string_view> views;
  std::string invalid;
  view::QuotedTexts quoted;
};

// Every value of a kind both ways: the writer's text of what `render` stores, and what the
// kind's text column writes; for an alarm also the "AlertArray" flag.
void expect_every_value_written_alike(Kind kind, view::Texts texts, const std::string& name) {
  const view::KindRow& row = view::kind_row(kind);
  const Quoted quoted(texts);
  const unsigned values = row.reads_u16le ? 65536 : 256;
  Json::Value root(Json::objectValue);
  Json::Value alerts(Json::objectValue);
  view::ViewTarget target{root, alerts};
  std::size_t longest = 0;
  int differences = 0;
  std::vector<char> written(view::longest_view_text());  // room for any value
  for (unsigned value = 0; value < values && differences < 5; ++value) {
    view::render_value(kind, value, texts, "x", target);
    const std::string text(written.data(), row.text(value, quoted.quoted, written.data()));
    longest = std::max(longest, text.size());
    const std::string expected = writer_text(root["x"]);
    if (text != expected) {
      ADD_FAILURE() << name << " " << value << ": " << text << " where the writer has " << expected;
      ++differences;
    }
    if (row.raises_alert) {
      EXPECT_EQ(writer_text(alerts["x"]), value != 0 ? "true" : "false") << name << " " << value;
    }
  }
  if (row.longest_number > 0) {
    EXPECT_EQ(longest, row.longest_number) << name;
  }
}

TEST(ViewText, EveryKindWritesEveryValueAsTheWriterDoes) {
  for (const view::KindRow& row : view::kKinds) {
    if (row.kind == Kind::Choice) continue;
    expect_every_value_written_alike(row.kind, row.texts, row.name);
  }
  // Choice with every list of the view.
  std::set<const view::Text*> seen;
  for (const view::Section* section : view::kSectionsInWriteOrder) {
    for (const view::Row& row : *section) {
      if (row.kind != Kind::Choice || !seen.insert(row.texts.items).second) continue;
      expect_every_value_written_alike(Kind::Choice, row.texts,
                                       std::string("Choice of ") + row.label);
    }
  }
  EXPECT_GT(seen.size(), 10u);
}

// Doubles of every sort against the writer: the exact path and the C library's.
TEST(ViewText, NumbersAreWrittenAsTheWriterWritesADouble) {
  std::vector<double> numbers = {
      0.0,
      -0.0,
      1.0,
      -1.0,
      0.1,
      0.5,
      23.5,
      23.100000381469727,
      0.009999999776482582,
      0.0001,
      0.00009999999999999999,
      0.00001,
      1e-300,
      4.9406564584124654e-324,  // the least subnormal
      DBL_MIN,
      DBL_MAX,
      1e16,
      1e17,
      12345678901234567.0,
      99999999999999999.0,
      0.99999999999999999,
      9.9999999999999995,  // rounds up to 10 at 17 digits
      0.30000000000000004,
      123456.789,
      1.5e-5,
      9007199254740993.0,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
  };
  std::mt19937_64 random(20261218);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = random();
    double number = 0;
    std::memcpy(&number, &bits, sizeof number);
    numbers.push_back(number);
    // Numbers of the view's size with fractions of every length.
    numbers.push_back(std::ldexp(static_cast<double>(random() % 100000000), -(i % 64)));
    numbers.push_back(static_cast<double>(static_cast<float>(random() % 1000000) / 1000.0f));
  }
  for (const double number : numbers) {
    char text[view::kJsonNumberCapacity];
    const std::size_t length = view::write_json_number(number, text);
    ASSERT_LT(length, sizeof text);
    EXPECT_EQ(std::string(text, length), writer_text(Json::Value(number))) << number;
  }
}

// The edges of the digits written without the C library, each text as printf("%.17g") gives it.
TEST(ViewText, NumbersAtTheEdgesOfTheExactDigits) {
  const struct {
    double number;
    const char* text;
    const char* edge;
  } cases[] = {
      {0.000100001271f, "0.00010000127076637", "a run of 9s rounded up across nine digits"},
      {std::nextafter(0.0001f, 1.0f), "0.00010000000474974513", "three leading zeros"},
      {0.0001f, "9.9999997473787516e-05", "below 10^-4: the exponent form"},
      {0.000999999f, "0.00099999899975955486", "20 fraction digits"},
      {0.01f, "0.0099999997764825821", "the least hundredths"},
      {6553.5f, "6553.5", "the greatest tenths"},
      {65535.0f, "65535.0", "the greatest whole number"},
      {999999999.0, "999999999.0", "the greatest whole number of nine digits"},
      {999999999.5, "999999999.5", "a fraction beside nine whole digits"},
      {1e9, "1000000000.0", "ten whole digits"},
      {1 + std::ldexp(1.0, -32), "1.0000000002328306", "a fraction of 32 bits"},
      {1 + std::ldexp(1.0, -33), "1.0000000001164153", "a fraction of 33 bits"},
      {-static_cast<double>(231.0f / 10.0f), "-23.100000381469727", "below zero"},
  };
  for (const auto& c : cases) {
    char text[view::kJsonNumberCapacity];
    const std::size_t length = view::write_json_number(c.number, text);
    EXPECT_EQ(std::string(text, length), c.text) << c.edge;
    EXPECT_EQ(writer_text(Json::Value(c.number)), c.text) << c.edge;
  }
}

KV7120PD9HX2_Data_t filled(unsigned char even, unsigned char odd) {
  KV7120PD9HX2_Data_t record{};
  for (std::size_t i = 0; i < kRecordSize; ++i) record.bytes[i] = i % 2 == 0 ? even : odd;
  return record;
}

void expect_writers_text(const KV7120PD9HX2_Data_t& record, const std::string& name) {
  std::string text;
  view::write_view_text(record, text);
  EXPECT_EQ(text, legacy_json::fast_write(view_of(record))) << name;
  EXPECT_LE(text.size(), view::longest_view_text()) << name;
  EXPECT_EQ(text.capacity(), view::longest_view_text()) << name << ": allocated once";
}

// The whole text, the members in the writer's order, for the edge records and random ones.
TEST(ViewText, TheWholeTextIsTheWritersTextOfTheRebuiltView) {
  const struct {
    const char* name;
    KV7120PD9HX2_Data_t record;
  } edges[] = {
      {"all zero", filled(0x00, 0x00)},  {"all 0xFF", filled(0xFF, 0xFF)},
      {"0x55 0xAA", filled(0x55, 0xAA)}, {"0xAA 0x55", filled(0xAA, 0x55)},
      {"all 0x01", filled(0x01, 0x01)},  {"0x01 0x00", filled(0x01, 0x00)},
      {"0x00 0x01", filled(0x00, 0x01)}, {"all 0x02", filled(0x02, 0x02)},
  };
  for (const auto& edge : edges) expect_writers_text(edge.record, edge.name);

  std::mt19937 random(16);
  for (int i = 0; i < 300; ++i) {
    KV7120PD9HX2_Data_t record{};
    // Mostly small values, as a unit shows them, and every byte value now and then.
    for (unsigned char& byte : record.bytes) {
      const unsigned draw = random() % 8;
      byte = static_cast<unsigned char>(draw < 3 ? 0 : draw < 5 ? 1 : draw < 6 ? 2 : random());
    }
    expect_writers_text(record, "random record " + std::to_string(i));
  }
}

TEST(ViewText, TheLinkedWriterAgreesSoTheDeviceWritesTheTextItself) {
  EXPECT_TRUE(view::view_text_agrees_with_writer());
}

// The once-per-process check must see numbers half way between two 17-digit texts: "%.17g"
// rounds them to even, a writer that rounds otherwise writes another last digit.
TEST(ViewText, TheWriterCheckShowsTiesAtTheSeventeenthDigit) {
  struct Tie {
    const char* label;  // a field of the kind
    double number;      // the widened float: 18 significant digits, the last a 5
    const char* exact;  // all its decimal digits
    const char* text;   // "%.17g", ties to even
  };
  const Tie ties[] = {
      {"一级制冷开启点", 64.3000030517578125, "64.3000030517578125", "64.300003051757812"},
      {"一级制冷开启点", 64.1999969482421875, "64.1999969482421875", "64.199996948242188"},
      {"吸气压力1", 8.18000030517578125, "8.18000030517578125", "8.1800003051757812"},
      {"吸气压力1", 8.06999969482421875, "8.06999969482421875", "8.0699996948242188"},
  };
  const std::vector<KV7120PD9HX2_Data_t> records = view::writer_probe_records();
  for (const Tie& tie : ties) {
    SCOPED_TRACE(tie.exact);
    char exact[64];
    std::snprintf(exact, sizeof exact, "%.23g", tie.number);
    EXPECT_STREQ(exact, tie.exact);
    EXPECT_EQ(writer_text(Json::Value(tie.number)), tie.text);
    int shown = 0;
    for (const KV7120PD9HX2_Data_t& record : records) {
      if (view_of(record)[tie.label].asDouble() == tie.number) ++shown;
    }
    EXPECT_EQ(shown, 1);
  }
}

TEST(ViewText, AKeptTextIsRewrittenInPlace) {
  std::string text;
  view::write_view_text(filled(0xFF, 0xFF), text);
  const char* storage = text.data();
  view::write_view_text(filled(0, 0), text);
  EXPECT_EQ(text.data(), storage);
  EXPECT_EQ(text, legacy_json::fast_write(view_of(filled(0, 0))));
}

}  // namespace
}  // namespace kv::test

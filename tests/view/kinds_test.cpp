/*
 * Feeds raw unsigned values to view::render_value and checks the JSON that results: the shown text
 * or number in one object, the alarm flag in another, both under the label passed in. Most tests
 * walk a case table through render_with(), which starts from two empty objects so that sizes and
 * emptiness can be asserted as well. The choice test passes its own text list, and the last test
 * keeps one target across several writes to see what a second write leaves behind.
 */
#include <gtest/gtest.h>
#include <jsoncpp/json/value.h>

#include <string>

#include "view/kinds.h"

namespace kv::test {
namespace {

using view::Kind;
using view::ViewTarget;

// Renders one value with one kind into a fresh view and returns the root.
struct Rendered {
  // Both start as empty objects rather than null, the state that the size and emptiness checks
  // rely on.
  Json::Value root{Json::objectValue};
  Json::Value alerts{Json::objectValue};
};

Rendered render_with(Kind kind, unsigned value) {
  Rendered out;
  // The target leads back to the members of out, so what render_value writes is found there when
  // out is returned.
  ViewTarget target{out.root, out.alerts};
  view::render_value(kind, value, {}, "x", target);
  return out;
}

// 256 and 257 have low bytes 0 and 1: a comparison of the low byte alone would show a valid text,
// where the whole value has to give the invalid one.
TEST(RenderingKinds, TextsCompareTheWholeValue) {
  const struct {
    const char* kind_name;
    Kind kind;
    unsigned value;
    const char* text;
  } cases[] = {
      {"SwitchText", Kind::SwitchText, 0, "关"},
      {"SwitchText", Kind::SwitchText, 1, "开"},
      {"SwitchText", Kind::SwitchText, 2, "无效值"},
      {"SwitchText", Kind::SwitchText, 255, "无效值"},
      {"SwitchText", Kind::SwitchText, 256, "无效值"},
      {"SwitchText", Kind::SwitchText, 257, "无效值"},
      {"SwitchText", Kind::SwitchText, 65535, "无效值"},
      {"ContactText", Kind::ContactText, 0, "闭合"},
      {"ContactText", Kind::ContactText, 1, "断开"},
      {"ContactText", Kind::ContactText, 2, "无效值"},
      {"ContactText", Kind::ContactText, 255, "无效值"},
      {"ModeText", Kind::ModeText, 0, "自动"},
      {"ModeText", Kind::ModeText, 1, "手动"},
      {"ModeText", Kind::ModeText, 2, "无效值"},
      {"ModeText", Kind::ModeText, 256, "无效值"},
      {"ModeText", Kind::ModeText, 65535, "无效值"},
      {"EnableText", Kind::EnableText, 0, "禁用"},
      {"EnableText", Kind::EnableText, 1, "启用"},
      {"EnableText", Kind::EnableText, 2, "无效值"},
      {"EnableText", Kind::EnableText, 256, "无效值"},
      {"EnableText", Kind::EnableText, 65535, "无效值"},
      {"OpenCloseText", Kind::OpenCloseText, 0, "关闭"},
      {"OpenCloseText", Kind::OpenCloseText, 1, "开启"},
      {"OpenCloseText", Kind::OpenCloseText, 3, "无效值"},
      {"OpenCloseText", Kind::OpenCloseText, 256, "无效值"},
      {"OpenCloseText", Kind::OpenCloseText, 65535, "无效值"},
  };
  for (const auto& c : cases) {
    const Rendered out = render_with(c.kind, c.value);
    EXPECT_EQ(out.root["x"], Json::Value(c.text)) << c.kind_name << " " << c.value;
    EXPECT_EQ(out.root.size(), 1u) << c.kind_name;
    EXPECT_TRUE(out.alerts.empty()) << c.kind_name << " sets no alarm flag";
  }
}

// The value is an index into the list that is passed in. With three texts, 0 to 2 are valid and 3
// is the first invalid value; 256 again guards against looking at the low byte alone.
TEST(RenderingKinds, ChoiceUsesTheRowsOwnList) {
  static constexpr view::Text kTexts[] = {
      {"液温", "liquid_temperature"}, {"压力", "pressure"}, {"过冷度", "subcooling"}};
  const struct {
    unsigned value;
    const char* text;
  } cases[] = {
      {0, "液温"}, {1, "压力"}, {2, "过冷度"}, {3, "无效值"}, {256, "无效值"}, {65535, "无效值"},
  };
  for (const auto& c : cases) {
    Rendered out;
    ViewTarget target{out.root, out.alerts};
    view::render_value(Kind::Choice, c.value, kTexts, "x", target);
    EXPECT_EQ(out.root["x"], Json::Value(c.text)) << c.value;
  }
}

// Zero is normal and every other value tested is an alarm, with no invalid text. 256 matters
// because its low byte is zero.
TEST(RenderingKinds, AlarmTextWritesTheTextThenTheFlag) {
  const struct {
    unsigned value;
    const char* text;
    bool alert;
  } cases[] = {
      {0, "正常", false},  {1, "告警", true},   {2, "告警", true},
      {255, "告警", true}, {256, "告警", true}, {65535, "告警", true},
  };
  for (const auto& c : cases) {
    const Rendered out = render_with(Kind::AlarmText, c.value);
    EXPECT_EQ(out.root["x"], Json::Value(c.text)) << c.value;
    EXPECT_EQ(out.alerts["x"], Json::Value(c.alert)) << c.value;
    // The flag has to be a JSON boolean, not a number that merely reads as true.
    EXPECT_TRUE(out.alerts["x"].isBool()) << c.value;
  }
}

// 231 tenths becomes the float nearest 23.1, which widens to 23.100000381469727; 235 gives 23.5,
// which a float holds exactly. Dividing in double precision would yield 23.1 and fail.
TEST(RenderingKinds, NumbersAreSinglePrecisionWidenedToDouble) {
  const struct {
    const char* kind_name;
    Kind kind;
    unsigned value;
    double number;
  } cases[] = {
      {"Plain", Kind::Plain, 0, 0.0},
      {"Plain", Kind::Plain, 1, 1.0},
      {"Plain", Kind::Plain, 500, 500.0},
      {"Plain", Kind::Plain, 65535, 65535.0},
      {"Tenths", Kind::Tenths, 0, 0.0},
      {"Tenths", Kind::Tenths, 231, 23.100000381469727},
      {"Tenths", Kind::Tenths, 235, 23.5},
      {"Tenths", Kind::Tenths, 253, 25.299999237060547},
      {"Tenths", Kind::Tenths, 256, 25.600000381469727},
      {"Tenths", Kind::Tenths, 65526, 6552.60009765625},
      {"Tenths", Kind::Tenths, 65535, 6553.5},
      {"Hundredths", Kind::Hundredths, 1, 0.009999999776482582},
      {"Hundredths", Kind::Hundredths, 350, 3.5},
      {"Hundredths", Kind::Hundredths, 65535, 655.3499755859375},
  };
  for (const auto& c : cases) {
    const Rendered out = render_with(c.kind, c.value);
    const Json::Value& number = out.root["x"];
    // Plain whole numbers must be stored as reals too: 500 is 500.0, not a JSON integer.
    EXPECT_EQ(number.type(), Json::realValue) << c.kind_name << " " << c.value;
    EXPECT_EQ(number.asDouble(), c.number) << c.kind_name << " " << c.value;
    EXPECT_TRUE(out.alerts.empty());
  }
}

TEST(RenderingKinds, AWriteReplacesTheLabelsEarlierValue) {
  Rendered out;
  ViewTarget target{out.root, out.alerts};
  view::render_value(Kind::AlarmText, 1, {}, "x", target);
  view::render_value(Kind::ContactText, 0, {}, "x", target);
  view::render_value(Kind::Tenths, 235, {}, "y", target);
  view::render_value(Kind::SwitchText, 1, {}, "y", target);
  EXPECT_EQ(out.root["x"], Json::Value("闭合"));
  // The contact text replaces the shown alarm text but writes no flag, so the flag raised by the
  // first write stays true.
  EXPECT_EQ(out.alerts["x"], Json::Value(true));
  EXPECT_EQ(out.root["y"], Json::Value("开"));
  EXPECT_EQ(out.root.size(), 2u);
}

}  // namespace
}  // namespace kv::test

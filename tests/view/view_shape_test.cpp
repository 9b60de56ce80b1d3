#include <gtest/gtest.h>
#include <jsoncpp/json/value.h>

#include <set>
#include <vector>

#include "tests/view/view_test_support.h"
#include "view/render.h"

namespace kv::test {
namespace {

// A label written more than once: the field whose value the finished view keeps, and the
// fields written under the same label earlier in the rebuild.
struct RepeatedLabel {
  const char* label;
  Field last;
  std::vector<Field> earlier;
  Json::Value last_is_0;  // shown when the last field is 0 and every earlier one is 1
  Json::Value last_is_1;  // shown when the last field is 1 and every earlier one is 0
};

const Field kCoil129{5, kCoil};

const RepeatedLabel kRootRepeats[] = {
    // Unit outputs: the holding registers follow the coils.
    {"送风机", {22, kRegister}, {kCoil129}, "关", "开"},
    {"压缩机1", {24, kRegister}, {{6, kCoil}}, "关", "开"},
    {"压缩机2", {26, kRegister}, {{7, kCoil}}, "关", "开"},
    {"1#氟泵", {28, kRegister}, {{8, kCoil}}, "关", "开"},
    {"2#氟泵", {30, kRegister}, {{9, kCoil}}, "关", "开"},
    {"进水阀", {34, kRegister}, {{11, kCoil}}, "关", "开"},
    {"排水阀", {36, kRegister}, {{12, kCoil}}, "关", "开"},
    {"电加热1", {38, kRegister}, {{13, kCoil}}, "关", "开"},
    {"电加热2", {40, kRegister}, {{14, kCoil}}, "关", "开"},
    {"电加热3", {42, kRegister}, {{15, kCoil}}, "关", "开"},
    {"加湿器", {44, kRegister}, {{16, kCoil}}, "关", "开"},
    {"故障输出", {50, kRegister}, {{19, kCoil}}, "关", "开"},
    {"备用",
     {48, kRegister},
     {{10, kCoil}, {17, kCoil}, {18, kCoil}, {20, kRegister}, {32, kRegister}, {46, kRegister}},
     "关",
     "开"},
    // Alarms, then digital inputs: the contact coils write last.
    {"2#氟泵压差报警", {214, kCoil}, {{59, kCoil}}, "闭合", "断开"},
    {"送风机过载", {193, kCoil}, {{66, kCoil}, {155, kRegister}}, "闭合", "断开"},
    {"滤网堵塞", {200, kCoil}, {{73, kCoil}, {169, kRegister}}, "闭合", "断开"},
    {"气流丢失", {201, kCoil}, {{74, kCoil}, {171, kRegister}}, "闭合", "断开"},
    {"加湿器报警", {202, kCoil}, {{75, kCoil}, {173, kRegister}}, "闭合", "断开"},
    {"电加热报警", {203, kCoil}, {{76, kCoil}, {175, kRegister}}, "闭合", "断开"},
    {"相序保护", {205, kCoil}, {{78, kCoil}, {179, kRegister}}, "闭合", "断开"},
    {"1#氟泵压差报警", {207, kCoil}, {{80, kCoil}}, "闭合", "断开"},
    {"1#高压", {194, kCoil}, {{157, kRegister}}, "闭合", "断开"},
    {"1#低压", {195, kCoil}, {{159, kRegister}}, "闭合", "断开"},
    {"1#过载", {196, kCoil}, {{161, kRegister}}, "闭合", "断开"},
    {"2#高压", {197, kCoil}, {{163, kRegister}}, "闭合", "断开"},
    {"2#低压", {198, kCoil}, {{165, kRegister}}, "闭合", "断开"},
    {"2#过载", {199, kCoil}, {{167, kRegister}}, "闭合", "断开"},
    {"接水盘满", {204, kCoil}, {{177, kRegister}}, "闭合", "断开"},
    {"储液器液位", {213, kCoil}, {{187, kRegister}}, "闭合", "断开"},
    {"气分低液位", {212, kCoil}, {{189, kRegister}}, "闭合", "断开"},
    {"气分高液位", {211, kCoil}, {{191, kRegister}}, "闭合", "断开"},
    // Numbers.
    {"变频故障测试用的地址", {293, kRegister}, {{291, kRegister}}, 0.0, 0.10000000149011612},
    {"FSC温度回差", {533, kRegister}, {{417, kRegister}}, 0.0, 0.10000000149011612},
    {"冷凝风机手动比例", {513, kRegister}, {{509, kRegister}}, 0.0, 1.0},
    {"FSC最小输出比例", {617, kRegister}, {{535, kRegister}, {557, kRegister}}, 0.0, 1.0},
    {"FSC最大输出比例", {615, kRegister}, {{537, kRegister}, {555, kRegister}}, 0.0, 1.0},
};

// "AlertArray" labels written twice, and the alarm labels whose later writes set no flag.
const RepeatedLabel kAlertRepeats[] = {
    {"送风机过载", {155, kRegister}, {{66, kCoil}, {193, kCoil}}, false, true},
    {"气流丢失", {171, kRegister}, {{74, kCoil}, {201, kCoil}}, false, true},
    {"加湿器报警", {173, kRegister}, {{75, kCoil}, {202, kCoil}}, false, true},
    {"电加热报警", {175, kRegister}, {{76, kCoil}, {203, kCoil}}, false, true},
    {"相序保护", {179, kRegister}, {{78, kCoil}, {205, kCoil}}, false, true},
    {"滤网堵塞", {73, kCoil}, {{169, kRegister}, {200, kCoil}}, false, true},
    {"1#氟泵压差报警", {80, kCoil}, {{207, kCoil}}, false, true},
    {"2#氟泵压差报警", {59, kCoil}, {{214, kCoil}}, false, true},
};

Json::Value view_with(const RepeatedLabel& repeat, unsigned last, unsigned earlier) {
  KV7120PD9HX2_Data_t record{};
  put(record, repeat.last, last);
  for (const Field& field : repeat.earlier) put(record, field, earlier);
  return view_of(record);
}

TEST(RepeatedLabels, TheLastWriteStaysInTheRoot) {
  for (const RepeatedLabel& repeat : kRootRepeats) {
    EXPECT_EQ(view_with(repeat, 0, 1)[repeat.label], repeat.last_is_0) << repeat.label;
    EXPECT_EQ(view_with(repeat, 1, 0)[repeat.label], repeat.last_is_1) << repeat.label;
  }
}

TEST(RepeatedLabels, TheLastWriteStaysInAlertArray) {
  for (const RepeatedLabel& repeat : kAlertRepeats) {
    EXPECT_EQ(view_with(repeat, 0, 1)["AlertArray"][repeat.label], repeat.last_is_0)
        << repeat.label;
    EXPECT_EQ(view_with(repeat, 1, 0)["AlertArray"][repeat.label], repeat.last_is_1)
        << repeat.label;
  }
}

// Record bytes whose value never reaches the finished view: the header, the coils and
// registers that no row shows, and the fields whose label a later row writes again.
std::set<std::size_t> bytes_not_shown() {
  std::set<std::size_t> hidden = {0, 1, 2, 3};
  const auto add = [&hidden](std::size_t first, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) hidden.insert(first + i);
  };
  // Unit outputs: coils 129..143 and the spare registers 238, 244 and 251 are written over.
  add(5, 15);
  add(20, 2);
  add(32, 2);
  add(46, 2);
  // Alarms: coils 28, 36..39, 42, 46, 47, 60..64, 83, 84 are not shown; coils 10, 18, 19,
  // 20 and 22 are written over in text and flag.
  for (std::size_t coil : {28, 36, 37, 38, 39, 42, 46, 47, 60, 61, 62, 63, 64, 83, 84}) {
    add(56 + coil, 1);
  }
  for (std::size_t coil : {10, 18, 19, 20, 22}) add(56 + coil, 1);
  // Digital inputs: register 109 is written over, coil 169 (byte 210) is not shown.
  add(169, 2);
  add(210, 1);
  // Measurements: registers 94, 703, 804 are not shown; 16899 is written over.
  add(221, 2);
  add(243, 2);
  add(285, 2);
  add(291, 2);
  // Configuration: registers 34, 36 (first copy), 41, 71 and the second copies of 73..75
  // are not shown; register 64 is written over. Register 37 (byte 369) shows as the pump's
  // stop hysteresis.
  add(363, 2);
  add(367, 2);
  add(379, 2);
  add(431, 2);
  add(435, 6);
  add(417, 2);
  // Manual control: registers 143 and 159, 160 are written over; 146 is not shown.
  add(509, 2);
  add(515, 2);
  add(535, 4);
  // Fan control: register 178 is not shown; 175 and 176 are written over.
  add(561, 2);
  add(555, 4);
  // Status: registers 277 and 278 are not shown.
  add(644, 4);
  return hidden;
}

TEST(RecordCoverage, EveryShownByteChangesTheViewAndNoOtherDoes) {
  const Json::Value zero = view_of(KV7120PD9HX2_Data_t{});
  const std::set<std::size_t> hidden = bytes_not_shown();
  for (std::size_t offset = 0; offset < kRecordSize; ++offset) {
    for (unsigned char value : {0x01, 0x5A, 0xFF}) {
      KV7120PD9HX2_Data_t record{};
      record.bytes[offset] = value;
      const bool changed = view_of(record) != zero;
      EXPECT_EQ(changed, hidden.count(offset) == 0)
          << "byte " << offset << " = " << unsigned{value} << (changed ? " shows" : " is hidden");
    }
  }
}

TEST(ViewShape, EveryRebuildWritesTheSameMembers) {
  KV7120PD9HX2_Data_t record{};
  for (std::size_t i = 0; i < kRecordSize; ++i) record.bytes[i] = static_cast<unsigned char>(i);
  for (const KV7120PD9HX2_Data_t& r : {KV7120PD9HX2_Data_t{}, record}) {
    const Json::Value view = view_of(r);
    EXPECT_EQ(view.size(), 316u);
    EXPECT_TRUE(view["AlertArray"].isObject());
    EXPECT_EQ(view["AlertArray"].size(), 97u);
    for (const auto& name : view["AlertArray"].getMemberNames()) {
      EXPECT_TRUE(view["AlertArray"][name].isBool()) << name;
    }
  }
}

TEST(ViewShape, ARebuildOverwritesTheLastOne) {
  KV7120PD9HX2_Data_t first{};
  for (std::size_t i = 0; i < kRecordSize; ++i) first.bytes[i] = 1;
  KV7120PD9HX2_Data_t second{};
  put(second, {237, kRegister}, 231);

  Json::Value view;
  view::render(first, view);
  view::render(second, view);
  EXPECT_EQ(view, view_of(second));
  EXPECT_EQ(view.size(), 316u);
}

TEST(ViewShape, AViewTheHostReshapedIsRebuiltWhole) {
  const Json::Value expected = view_of(KV7120PD9HX2_Data_t{});
  Json::Value not_an_object("text");
  Json::Value alerts_not_an_object(Json::objectValue);
  alerts_not_an_object["AlertArray"] = 5;
  alerts_not_an_object["extra"] = true;
  for (Json::Value* view : {&not_an_object, &alerts_not_an_object}) {
    view::render(KV7120PD9HX2_Data_t{}, *view);
    EXPECT_EQ(view->size(), view == &not_an_object ? 316u : 317u);
    EXPECT_EQ((*view)["AlertArray"], expected["AlertArray"]);
    EXPECT_EQ((*view)["更新时间"], expected["更新时间"]);
  }
}

}  // namespace
}  // namespace kv::test

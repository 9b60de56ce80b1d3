/*
 * Checks what the finished view shows for a raw record value: a text, a scaled number, an alarm
 * flag or the update time. A case zeroes a record, writes a value at a byte offset with `put`,
 * rebuilds through `view_of` and compares the member under its label. Plain label tables go
 * through `expect_rows`; alarms and the update time loop on their own, to check a second member or
 * fill seven bytes.
 */
#include <gtest/gtest.h>
#include <jsoncpp/json/value.h>

#include <string>

#include "tests/view/view_test_support.h"

namespace kv::test {
namespace {

// One field set to one value, every other byte 0: what the finished view shows.
struct RowCase {
  Field field;
  unsigned value;
  const char* label;
  // Compared together with its JSON type, so whole numbers are written 200.0: an integer 200 would
  // not equal a double.
  Json::Value shown;
};

void expect_rows(const RowCase* begin, const RowCase* end) {
  for (const RowCase* c = begin; c != end; ++c) {
    KV7120PD9HX2_Data_t record{};
    put(record, c->field, c->value);
    const Json::Value view = view_of(record);
    // Ends the whole table at the first missing label; a lookup in the const view would give null
    // and read like a wrong value.
    ASSERT_TRUE(view.isMember(c->label)) << c->label;
    EXPECT_EQ(view[c->label], c->shown)
        << c->label << " at " << c->field.offset << " = " << c->value;
  }
}

// Takes the array by reference, so an added row is checked without a count to update.
template <std::size_t N>
void expect_rows(const RowCase (&cases)[N]) {
  expect_rows(cases, cases + N);
}

TEST(UnitOutputs, RowsShowSwitchTexts) {
  // Where coils and registers share a label, the offset is that of the last write, such as 22 for
  // 送风机. 0x0100 has a zero low byte yet must be invalid, so both bytes count.
  const RowCase cases[] = {
      {{4, kCoil}, 1, "运行指示", "开"},
      {{4, kCoil}, 2, "运行指示", "无效值"},
      {{22, kRegister}, 1, "送风机", "开"},
      {{48, kRegister}, 1, "备用", "开"},
      {{50, kRegister}, 0x0100, "故障输出", "无效值"},
      {{52, kRegister}, 0, "手调EEV-1开度", "关"},
      {{52, kRegister}, 1, "手调EEV-1开度", "开"},
      {{52, kRegister}, 50, "手调EEV-1开度", "无效值"},
      {{54, kRegister}, 1, "手调EEV-2开度", "开"},
  };
  expect_rows(cases);
}

TEST(Alarms, EveryNonZeroByteIsAnAlarm) {
  // Includes a register of 256, stored as 00 01: the low byte alone would look normal.
  const struct {
    Field field;
    unsigned value;
    const char* label;
    const char* text;
    bool alert;
  } cases[] = {
      {{56, kCoil}, 0, "回风温度探头故障", "正常", false},
      {{56, kCoil}, 1, "回风温度探头故障", "告警", true},
      {{85, kCoil}, 1, "水质软报警", "告警", true},
      {{97, kCoil}, 1, "备用(41)", "告警", true},
      {{121, kCoil}, 2, "1#变频功率卡温度故障", "告警", true},
      {{154, kCoil}, 255, "2#逆变器过载", "告警", true},
      {{181, kRegister}, 0, "辅助报警1", "正常", false},
      {{181, kRegister}, 1, "辅助报警1", "告警", true},
      {{183, kRegister}, 256, "辅助报警2-1#氟泵压差", "告警", true},
      {{185, kRegister}, 65535, "2#氟泵压差", "告警", true},
  };
  for (const auto& c : cases) {
    KV7120PD9HX2_Data_t record{};
    put(record, c.field, c.value);
    const Json::Value view = view_of(record);
    EXPECT_EQ(view[c.label], Json::Value(c.text)) << c.label << " = " << c.value;
    // A missing flag reads as null, which differs from false, so the quiet cases also prove the
    // flag is written.
    EXPECT_EQ(view["AlertArray"][c.label], Json::Value(c.alert)) << c.label << " = " << c.value;
  }
}

TEST(DigitalInputs, ContactsAndTheirAlarmFlags) {
  const RowCase cases[] = {
      {{208, kCoil}, 0, "远控", "闭合"},       {{208, kCoil}, 1, "远控", "断开"},
      {{208, kCoil}, 2, "远控", "无效值"},     {{208, kCoil}, 255, "远控", "无效值"},
      {{206, kCoil}, 1, "辅助报警", "断开"},   {{209, kCoil}, 1, "高水位", "断开"},
      {{213, kCoil}, 1, "储液器液位", "断开"},
  };
  expect_rows(cases);

  // Holding register 103 in alarm while coil 153 is closed.
  KV7120PD9HX2_Data_t record{};
  // Two rows write the label 1#高压. The contact at byte 194 writes its text last and is 0, so
  // closed; it sets no flag, so the one from byte 157 stays.
  put(record, {157, kRegister}, 1);
  const Json::Value view = view_of(record);
  EXPECT_EQ(view["1#高压"], Json::Value("闭合"));
  EXPECT_EQ(view["AlertArray"]["1#高压"], Json::Value(true));
  for (const char* contact_only : {"辅助报警", "远控", "高水位"}) {
    EXPECT_FALSE(view["AlertArray"].isMember(contact_only)) << contact_only;
  }
}

TEST(Measurements, NumbersInTenthsAndHundredths) {
  // Values are unsigned and carry float precision widened to double: 231 in tenths gives
  // 23.100000381469727, 235 gives exactly 23.5, and 65526 gives about 6552.6 where a signed
  // reading would give -1.0.
  const RowCase cases[] = {
      {{237, kRegister}, 235, "室内温度", 23.5},
      {{237, kRegister}, 231, "室内温度", 23.100000381469727},
      {{241, kRegister}, 65526, "室外温度", 6552.60009765625},
      {{215, kRegister}, 65535, "回风温度校正", 6553.5},
      {{253, kRegister}, 65535, "吸气压力1", 655.3499755859375},
      {{255, kRegister}, 1, "吸气压力2", 0.009999999776482582},
      {{257, kRegister}, 10, "EEV1 开度", 1.0},
      {{263, kRegister}, 10, "2# 过热度", 1.0},
      {{287, kRegister}, 10, "电机速度", 1.0},
      {{289, kRegister}, 10, "变频输出测试用的地址", 1.0},
  };
  expect_rows(cases);
}

TEST(Configuration, SetPointsAndChoices) {
  // Scaling is per field: 350 in hundredths is 3.5, 235 in tenths is 23.5, and the set points at
  // 375 and 377 stay as stored. A choice is picked by the whole word, so 256 is invalid, not entry
  // 0. The literal is split because a hex escape takes every hex digit that follows and would
  // absorb the 1.
  const RowCase cases[] = {
      {{295, kRegister}, 350, "低压压力报警", 3.5},
      {{331, kRegister}, 235, "一级制冷开启点", 23.5},
      {{375, kRegister}, 500, "湿度设置", 500.0},
      {{377, kRegister}, 230, "温度设置", 230.0},
      {{371, kRegister}, 200, "恢复出厂设置", 200.0},
      {{373, kRegister}, 200, "除湿低温点", 20.0},
      {{313, kRegister}, 2, "是否启用电极加湿", "置模拟量"},
      {{313, kRegister}, 4, "是否启用电极加湿", "内置模拟量"},
      {{313, kRegister}, 5, "是否启用电极加湿", "无效值"},
      {{329, kRegister}, 2, "故障报警设置", "长声"},
      {{329, kRegister}, 3, "故障报警设置", "无效值"},
      {{359, kRegister}, 256, "高水位级别", "无效值"},
      {{365, kRegister}, 1, "来电自启动", "启用"},
      {{365, kRegister}, 256, "来电自启动", "无效值"},
      {{399, kRegister}, 2, "模式切换", "送风"},
      {{423, kRegister}, 1, "加湿加热选择", "制热优先"},
      {{425, kRegister},
       0,
       "电加热控制方式",
       "1\xEF\xBC\x9A"
       "1"},  // full-width colon U+FF1A
      {{425, kRegister}, 1, "电加热控制方式", "2进制"},
      {{433, kRegister}, 0, "送风温湿度", "禁用"},
      {{469, kRegister}, 7, "过热度超限调整值", 7.0},
  };
  expect_rows(cases);
}

TEST(ManualControl, ModesSwitchesAndActions) {
  // The two stop actions run opposite ways: 0 at byte 517 means stop, 0 at byte 519 means keep
  // running.
  const RowCase cases[] = {
      {{471, kRegister}, 0, "压缩机1手动自动", "自动"},
      {{471, kRegister}, 1, "压缩机1手动自动", "手动"},
      {{471, kRegister}, 2, "压缩机1手动自动", "无效值"},
      {{471, kRegister}, 256, "压缩机1手动自动", "无效值"},
      {{473, kRegister}, 0, "压缩机1手动开关", "关闭"},
      {{473, kRegister}, 1, "压缩机1手动开关", "开启"},
      {{473, kRegister}, 3, "压缩机1手动开关", "无效值"},
      {{517, kRegister}, 0, "地板漏水动作", "停机"},
      {{517, kRegister}, 1, "地板漏水动作", "不停"},
      {{519, kRegister}, 0, "接水盘满动作", "不停机"},
      {{519, kRegister}, 1, "接水盘满动作", "停机"},
      {{521, kRegister}, 253, "温差报警", 25.299999237060547},
      {{521, kRegister}, 65535, "温差报警", 6553.5},
      {{551, kRegister}, 253, "氟泵开启环境温度", 25.299999237060547},
  };
  expect_rows(cases);
}

// The record holds no register of its own for the pump's stop hysteresis; the view shows
// holding register 37 (byte 369), never the word after register 36's block (byte 553).
TEST(ManualControl, PumpStopHysteresisShowsRegister37) {
  KV7120PD9HX2_Data_t record{};
  put(record, {369, kRegister}, 253);
  // Would show as about 7.7 in tenths if this word were read, so the two sources can't be
  // confused.
  put(record, {553, kRegister}, 77);
  const Json::Value view = view_of(record);
  EXPECT_EQ(view["氟泵关闭温度回差"], Json::Value(25.299999237060547));
}

TEST(FanControl, ControlModeEnableAndCoefficients) {
  // The same raw 253 shows as 253.0 at byte 573, which is unscaled, and as tenths at byte 611.
  const RowCase cases[] = {
      {{553, kRegister}, 0, "FSC控制模式", "液温"},
      {{553, kRegister}, 1, "FSC控制模式", "压力"},
      {{553, kRegister}, 2, "FSC控制模式", "过冷度"},
      {{553, kRegister}, 3, "FSC控制模式", "无效值"},
      {{553, kRegister}, 256, "FSC控制模式", "无效值"},
      {{565, kRegister}, 0, "切断设置", "禁用"},
      {{565, kRegister}, 1, "切断设置", "启用"},
      {{565, kRegister}, 2, "切断设置", "无效值"},
      {{573, kRegister}, 253, "1#环境温度", 253.0},
      {{611, kRegister}, 253, "风机高速外温", 25.299999237060547},
      {{579, kRegister}, 65535, "1# FSC P 系数", 65535.0},
      {{597, kRegister}, 3, "3# FSC I 系数", 3.0},
      {{609, kRegister}, 65535, "4# FSC T 系数", 65535.0},
  };
  expect_rows(cases);
}

TEST(Status, UnitStateAndResets) {
  // The value 258 is 0x0102: its low byte alone would pick the text for 2, so the high byte must
  // count.
  const RowCase cases[] = {
      {{639, kCoil}, 0, "开关机", "关机"},
      {{639, kCoil}, 1, "开关机", "开机"},
      {{639, kCoil}, 2, "开关机", "无效值"},
      {{640, kCoil}, 0, "手动/自动", "自动"},
      {{640, kCoil}, 1, "手动/自动", "手动"},
      {{641, kCoil}, 1, "故障复位", "有故障"},
      {{642, kRegister}, 0, "运行状态", "停机"},
      {{642, kRegister}, 1, "运行状态", "运行"},
      {{642, kRegister}, 2, "运行状态", "停机中"},
      {{642, kRegister}, 3, "运行状态", "无效值"},
      {{648, kRegister}, 2, "制冷模式显示", "压缩机制冷"},
      {{648, kRegister}, 258, "制冷模式显示", "无效值"},
      {{627, kRegister}, 1, "机组运行时间清零", "启用"},
      {{627, kRegister}, 0, "机组运行时间清零", "禁用"},
      {{619, kRegister}, 1, "1#变频器强制输出", "手动"},
      {{625, kRegister}, 40, "2#变频器手动比例输出", 40.0},
  };
  expect_rows(cases);
}

TEST(Status, UpdateTimeFromTheStamp) {
  const struct {
    // Year with its low byte first, then month, day, hour, minute, second: E8 07 is 0x07E8, or
    // 2024. Parts print without padding or range check, so a month byte of C8 shows as 200.
    unsigned char stamp[7];
    const char* text;
  } cases[] = {
      {{0xE8, 0x07, 0x03, 0x05, 0x07, 0x04, 0x09}, "2024-3-5 7:4:9"},
      {{0xE8, 0x07, 0x0C, 0x1F, 0x17, 0x3B, 0x3B}, "2024-12-31 23:59:59"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "0-0-0 0:0:0"},
      {{0xE8, 0x07, 0xC8, 0x01, 0x00, 0x00, 0x00}, "2024-200-1 0:0:0"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "65535-255-255 255:255:255"},
  };
  for (const auto& c : cases) {
    KV7120PD9HX2_Data_t record{};
    std::copy(std::begin(c.stamp), std::end(c.stamp), record.bytes + 650);
    EXPECT_EQ(view_of(record)["更新时间"], Json::Value(c.text));
  }
}

}  // namespace
}  // namespace kv::test

/*
 * Describes, at compile time, the block of two-byte configuration registers in a record and how
 * their values are put into words. A row ties a label to a byte offset, a holding register and a
 * format: a plain number, a scaled one, an enable text, or Choice, which also takes one of the
 * text tables defined before the rows. The static_assert checks the rows and texts, so a mistake
 * it covers ends the build and not a running program. kConfiguration then bundles the result for
 * the code that shows the section.
 */
#pragma once

#include "view/row.h"

namespace kv::view {

// The record bytes this section reads.
inline constexpr Span kConfigurationSpan{295, 471};

namespace configuration_rows {

using namespace table_terms;

// The entries carry no number, so their order is the one link to the register's value: sorting
// them or inserting one in the middle would give stored values another meaning. The same holds for
// the other text tables here. The label of the row that uses this table, register 9, reads like a
// yes or no question, but the value picks among five entries.
inline constexpr Text kHumidifierSourceTexts[] = {
    {"无", "none"},
    {"外置开关量", "external_on_off_signal"},
    {"置模拟量", "analog_signal"},
    {"内置开关量", "internal_on_off_signal"},
    {"内置模拟量", "internal_analog_signal"},
};
// Used by register 10. Each entry pairs the label shown in Chinese with an English word in lower
// case and underscores; the static_assert after the rows requires that word.
inline constexpr Text kElectrodeTexts[] = {{"三极", "three_electrodes"},
                                           {"六极", "six_electrodes"}};
// Used by register 17, whose label speaks of alarm settings in general; the value selects just the
// sound.
inline constexpr Text kAlarmSoundTexts[] = {
    {"无声", "silent"}, {"单声", "single_beep"}, {"长声", "long_beep"}};
// Used by register 32. The grades run from low to high, and the order has to stay so.
inline constexpr Text kHighWaterGradeTexts[] = {{"低", "low"}, {"中", "medium"}, {"高", "high"}};
// Used by register 55. Each later mode controls less: temperature and humidity, then temperature
// alone, then just the supply of air.
inline constexpr Text kModeSwitchTexts[] = {
    {"恒温恒湿", "constant_temperature_and_humidity"},
    {"恒温", "constant_temperature"},
    {"送风", "supply_air_only"},
};
// Selects, in register 58, which measured quantity the fan follows.
inline constexpr Text kFanControlMethodTexts[] = {{"温度", "temperature"}, {"压力", "pressure"}};
// Used by register 67. The first entry lets heating and humidifying run together; the other two
// say which of them goes first.
inline constexpr Text kHumidifyHeatPriorityTexts[] = {{"不互斥", "not_exclusive"},
                                                      {"制热优先", "heating_first"},
                                                      {"加湿优先", "humidification_first"}};
// Used by register 68. The colon in the first label is the full-width character, so a search for
// the ASCII form does not find it.
inline constexpr Text kHeaterControlMethodTexts[] = {{"1：1", "one_to_one"}, {"2进制", "binary"}};

// Registers 34, 36, 37, 41, 71 and 73..75 show under no label here. Register 38 is polled
// twice, and each copy has a label of its own.
// clang-format off
inline constexpr Row kRows[] = {
    {"低压压力报警", 295, u16le, holding_register(0), Hundredths},
    {"低压故障检测时间", 297, u16le, holding_register(1), Plain},
    {"变频风机最高转速", 299, u16le, holding_register(2), Plain},
    {"联网地址", 301, u16le, holding_register(3), Plain},
    {"压缩机个数", 303, u16le, holding_register(4), Plain},
    {"电加热个数", 305, u16le, holding_register(5), Plain},
    {"变频风机最低转速", 307, u16le, holding_register(6), Plain},
    {"变频风机死区", 309, u16le, holding_register(7), Tenths},
    {"变频风机比例带", 311, u16le, holding_register(8), Tenths},
    {"是否启用电极加湿", 313, u16le, holding_register(9), Choice, kHumidifierSourceTexts},
    {"加湿电极选择", 315, u16le, holding_register(10), Choice, kElectrodeTexts},
    {"加湿公斤数选择", 317, u16le, holding_register(11), Plain},
    {"排水比率", 319, u16le, holding_register(12), Plain},
    {"排水时间", 321, u16le, holding_register(13), Plain},
    {"二次进水时间", 323, u16le, holding_register(14), Plain},
    {"排水时间间隔", 325, u16le, holding_register(15), Plain},
    {"EEV正反转", 327, u16le, holding_register(16), Plain},
    {"故障报警设置", 329, u16le, holding_register(17), Choice, kAlarmSoundTexts},
    {"一级制冷开启点", 331, u16le, holding_register(18), Tenths},
    {"一级制冷关闭点", 333, u16le, holding_register(19), Tenths},
    {"二级制冷开启点", 335, u16le, holding_register(20), Tenths},
    {"二级制冷关闭点", 337, u16le, holding_register(21), Tenths},
    {"一级制热开启点", 339, u16le, holding_register(22), Tenths},
    {"一级制热关闭点", 341, u16le, holding_register(23), Tenths},
    {"二级制热开启点", 343, u16le, holding_register(24), Tenths},
    {"二级制热关闭点", 345, u16le, holding_register(25), Tenths},
    {"加湿开启点", 347, u16le, holding_register(26), Tenths},
    {"加湿关闭点", 349, u16le, holding_register(27), Tenths},
    {"一级除湿开启点", 351, u16le, holding_register(28), Tenths},
    {"一级除湿关闭点", 353, u16le, holding_register(29), Tenths},
    {"二级除湿开启点", 355, u16le, holding_register(30), Tenths},
    {"二级除湿关闭点", 357, u16le, holding_register(31), Tenths},
    {"高水位级别", 359, u16le, holding_register(32), Choice, kHighWaterGradeTexts},
    {"开机延时", 361, u16le, holding_register(33), Plain},
    {"来电自启动", 365, u16le, holding_register(35), EnableText},
    {"恢复出厂设置", 371, u16le, holding_register(38), Plain},
    {"除湿低温点", 373, u16le, holding_register(38), Tenths},
    {"湿度设置", 375, u16le, holding_register(39), Plain},
    {"温度设置", 377, u16le, holding_register(40), Plain},
    {"低压延时时间", 381, u16le, holding_register(42), Plain},
    {"关机延时", 383, u16le, holding_register(43), Plain},
    {"除湿低温回差", 385, u16le, holding_register(44), Tenths},
    {"最短运行时间", 387, u16le, holding_register(45), Plain},
    {"最短停机时间", 389, u16le, holding_register(46), Plain},
    {"轮值设置", 391, u16le, holding_register(47), Plain},
    {"轮值设置地址", 393, u16le, holding_register(48), Plain},
    {"轮值间隔时间", 395, u16le, holding_register(49), Plain},
    {"轮值机组个数", 397, u16le, holding_register(54), Plain},
    {"模式切换", 399, u16le, holding_register(55), Choice, kModeSwitchTexts},
    {"清洗间隔", 401, u16le, holding_register(56), Plain},
    {"清洗时间", 403, u16le, holding_register(57), Plain},
    {"风机控制方式", 405, u16le, holding_register(58), Choice, kFanControlMethodTexts},
    {"高压压力量程", 407, u16le, holding_register(59), Tenths},
    {"低压压力量程", 409, u16le, holding_register(60), Tenths},
    {"FSC最大转速", 411, u16le, holding_register(61), Plain},
    {"FSC最小转速", 413, u16le, holding_register(62), Plain},
    {"FSC温度设置", 415, u16le, holding_register(63), Plain},
    {"FSC温度回差", 417, u16le, holding_register(64), Plain},
    {"FSC压力设置", 419, u16le, holding_register(65), Plain},
    {"FSC压力回差", 421, u16le, holding_register(66), Plain},
    {"加湿加热选择", 423, u16le, holding_register(67), Choice, kHumidifyHeatPriorityTexts},
    {"电加热控制方式", 425, u16le, holding_register(68), Choice, kHeaterControlMethodTexts},
    {"高压报警值", 427, u16le, holding_register(69), Plain},
    {"风压报警延时", 429, u16le, holding_register(70), Plain},
    {"送风温湿度", 433, u16le, holding_register(72), EnableText},
    {"机组电流报警", 441, u16le, holding_register(76), Tenths},
    {"FSC设定温度", 443, u16le, holding_register(77), Tenths},
    {"除湿过热度", 445, u16le, holding_register(78), Tenths},
    {"EEV初始开度时间", 447, u16le, holding_register(79), Plain},
    {"EEV初始开度设置", 449, u16le, holding_register(80), Plain},
    {"PID_T_EEV", 451, u16le, holding_register(81), Plain},
    {"PID_P_EEV", 453, u16le, holding_register(82), Plain},
    {"PID_I_EEV", 455, u16le, holding_register(83), Plain},
    {"PID_D_EEV", 457, u16le, holding_register(84), Plain},
    {"EEV最小开度", 459, u16le, holding_register(85), Plain},
    {"EEV步长", 461, u16le, holding_register(86), Plain},
    {"地板漏水报警值", 463, u16le, holding_register(87), Plain},
    {"制冷过热度", 465, u16le, holding_register(88), Tenths},
    {"过热度超限", 467, u16le, holding_register(89), Tenths},
    {"过热度超限调整值", 469, u16le, holding_register(90), Plain},
};
// clang-format on

static_assert(rows_within(kRows, kConfigurationSpan),
              "rows sound and inside the section, each text with its English word");

}  // namespace configuration_rows

// The span is passed twice, as the bytes read and as the settings among them, so the whole range
// counts as settings. It holds 471 - 295 = 176 bytes, or 88 values: registers 0 to 49, a second
// copy of 38, and 54 to 90. An offset therefore follows from the register in three stretches: 295
// + 2r up to the first copy of 38 (371), 297 + 2r from its second copy (373) to 49 (395), and 289
// + 2r from 54 (397) on. Keep to these when adding a row.
inline constexpr Section kConfiguration{"Configuration parameters", kConfigurationSpan,
                                        kConfigurationSpan, configuration_rows::kRows,
                                        count_of(configuration_rows::kRows)};

}  // namespace kv::view

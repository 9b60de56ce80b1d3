#pragma once

#include "view/row.h"

namespace kv::view {

// The record bytes this section reads.
inline constexpr Span kMeasurementsSpan{215, 295};

namespace measurements_rows {

using namespace table_terms;

// Registers 94, 703 and 804 show under no label; 16900 replaces 16899 under one label.
// clang-format off
inline constexpr Row kRows[] = {
    {"回风温度校正", 215, u16le, holding_register(91), Tenths},
    {"回风湿度校正", 217, u16le, holding_register(92), Tenths},
    {"室外温度校正", 219, u16le, holding_register(93), Tenths},
    {"1#吸气温度校正", 223, u16le, holding_register(95), Tenths},
    {"2#吸气温度校正", 225, u16le, holding_register(96), Tenths},
    {"1#系统压力校正", 227, u16le, holding_register(97), Tenths},
    {"2#系统压力校正", 229, u16le, holding_register(98), Tenths},
    {"1#吸气压力校正", 231, u16le, holding_register(99), Tenths},
    {"2#吸气压力校正", 233, u16le, holding_register(100), Tenths},
    {"加湿电流校正", 235, u16le, holding_register(101), Tenths},
    {"室内温度", 237, u16le, holding_register(700), Tenths},
    {"室内湿度", 239, u16le, holding_register(701), Tenths},
    {"室外温度", 241, u16le, holding_register(702), Tenths},
    {"吸气温度1", 245, u16le, holding_register(704), Tenths},
    {"吸气温度2", 247, u16le, holding_register(705), Tenths},
    {"系统压力1", 249, u16le, holding_register(706), Tenths},
    {"系统压力2", 251, u16le, holding_register(707), Tenths},
    {"吸气压力1", 253, u16le, holding_register(708), Hundredths},
    {"吸气压力2", 255, u16le, holding_register(709), Hundredths},
    {"EEV1 开度", 257, u16le, holding_register(696), Tenths},
    {"EEV2 开度", 259, u16le, holding_register(697), Tenths},
    {"1# 过热度", 261, u16le, holding_register(698), Tenths},
    {"2# 过热度", 263, u16le, holding_register(699), Tenths},
    {"漏水检测值", 265, u16le, holding_register(711), Tenths},
    {"加湿器电流", 267, u16le, holding_register(712), Tenths},
    {"加湿器输出", 269, u16le, holding_register(720), Tenths},
    {"内风机输出比例", 271, u16le, holding_register(721), Tenths},
    {"外风机1输出比例", 273, u16le, holding_register(722), Tenths},
    {"外风机2输出比例", 275, u16le, holding_register(723), Tenths},
    {"变频功率输出", 277, u16le, holding_register(800), Tenths},
    {"电机电压", 279, u16le, holding_register(801), Tenths},
    {"频率", 281, u16le, holding_register(802), Tenths},
    {"电机电流", 283, u16le, holding_register(803), Tenths},
    {"电机速度", 287, u16le, holding_register(805), Tenths},
    {"变频输出测试用的地址", 289, u16le, holding_register(207), Tenths},
    {"变频故障测试用的地址", 291, u16le, holding_register(16899), Tenths},
    {"变频故障测试用的地址", 293, u16le, holding_register(16900), Tenths},
};
// clang-format on

static_assert(rows_within(kRows, kMeasurementsSpan),
              "rows sound and inside the section, each text with its English word");

}  // namespace measurements_rows

// The calibration offsets (holding registers 91..101) are settings; the rest are readings.
inline constexpr Section kMeasurements{"Calibrations and measurements", kMeasurementsSpan,
                                       Span{215, 237}, measurements_rows::kRows,
                                       count_of(measurements_rows::kRows)};

}  // namespace kv::view

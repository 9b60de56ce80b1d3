/*
 * Lays out registers 174 to 206 as labelled values of two bytes each, so register r starts at byte
 * 553 + 2 × (r − 174): register 203, for instance, is at 611. The rows count on being applied from
 * top to bottom: with 90 in register 175 and 80 in register 205, the label they share ends as
 * 80.0. Rows of kind Tenths divide by ten, so 350 in register 203 shows as 35.0.
 */
#pragma once

#include "view/row.h"

namespace kv::view {

// The record bytes this section reads.
inline constexpr Span kFanControlSpan{553, 619};

namespace fan_control_rows {

using namespace table_terms;

// The position in the list is the register value: 0 shows 液温, 2 shows 过冷度, and 3 or more falls
// back to kInvalid. Reordering the entries would therefore change what a stored value means; a new
// mode goes at the end.
inline constexpr Text kFscControlModeTexts[] = {
    {"液温", "liquid_temperature"}, {"压力", "pressure"}, {"过冷度", "subcooling"}};

// Register 178 shows under no label. Registers 205 and 206 write the FSC output limits last.
// clang-format off
inline constexpr Row kRows[] = {
    {"FSC控制模式", 553, u16le, holding_register(174), Choice, kFscControlModeTexts},
    {"FSC最大输出比例", 555, u16le, holding_register(175), Plain},
    {"FSC最小输出比例", 557, u16le, holding_register(176), Plain},
    {"冷凝压力下限", 559, u16le, holding_register(177), Plain},
    {"PID输出下限时间", 563, u16le, holding_register(179), Plain},
    {"切断设置", 565, u16le, holding_register(180), EnableText},
    {"FSC设定液温", 567, u16le, holding_register(181), Plain},
    {"FSC设定压力", 569, u16le, holding_register(182), Plain},
    {"FSC设定过冷度", 571, u16le, holding_register(183), Plain},
    {"1#环境温度", 573, u16le, holding_register(184), Plain},
    {"2#环境温度", 575, u16le, holding_register(185), Plain},
    {"3#环境温度", 577, u16le, holding_register(186), Plain},
    {"1# FSC P 系数", 579, u16le, holding_register(187), Plain},
    {"1# FSC I 系数", 581, u16le, holding_register(188), Plain},
    {"1# FSC D 系数", 583, u16le, holding_register(189), Plain},
    {"1# FSC T 系数", 585, u16le, holding_register(190), Plain},
    {"2# FSC P 系数", 587, u16le, holding_register(191), Plain},
    {"2# FSC I 系数", 589, u16le, holding_register(192), Plain},
    {"2# FSC D 系数", 591, u16le, holding_register(193), Plain},
    {"2# FSC T 系数", 593, u16le, holding_register(194), Plain},
    {"3# FSC P 系数", 595, u16le, holding_register(195), Plain},
    {"3# FSC I 系数", 597, u16le, holding_register(196), Plain},
    {"3# FSC D 系数", 599, u16le, holding_register(197), Plain},
    {"3# FSC T 系数", 601, u16le, holding_register(198), Plain},
    {"4# FSC P 系数", 603, u16le, holding_register(199), Plain},
    {"4# FSC I 系数", 605, u16le, holding_register(200), Plain},
    {"4# FSC D 系数", 607, u16le, holding_register(201), Plain},
    {"4# FSC T 系数", 609, u16le, holding_register(202), Plain},
    {"风机高速外温", 611, u16le, holding_register(203), Tenths},
    {"风机低速外温", 613, u16le, holding_register(204), Tenths},
    {"FSC最大输出比例", 615, u16le, holding_register(205), Plain},
    {"FSC最小输出比例", 617, u16le, holding_register(206), Plain},
};
// clang-format on

static_assert(rows_within(kRows, kFanControlSpan),
              "rows sound and inside the section, each text with its English word");

}  // namespace fan_control_rows

// The span is passed twice: once as the bytes the section reads and once in the place of
// kNoSettings, so the whole range counts as settings, outdoor temperatures included.
inline constexpr Section kFanControl{"Condenser fan control", kFanControlSpan, kFanControlSpan,
                                     fan_control_rows::kRows, count_of(fan_control_rows::kRows)};

}  // namespace kv::view

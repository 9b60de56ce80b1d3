#pragma once

#include "view/row.h"

namespace kv::view {

// The record bytes this section reads.
inline constexpr Span kStatusSpan{619, 650};

namespace status_rows {

using namespace table_terms;

inline constexpr Text kOnOffTexts[] = {{"关机", "off"}, {"开机", "on"}};
inline constexpr Text kFaultResetTexts[] = {{"无故障", "no_fault"}, {"有故障", "fault"}};
inline constexpr Text kRunningStateTexts[] = {
    {"停机", "stopped"}, {"运行", "running"}, {"停机中", "stopping"}};
inline constexpr Text kCoolingModeTexts[] = {
    {"无制冷", "no_cooling"},
    {"氟泵制冷", "refrigerant_pump_cooling"},
    {"压缩机制冷", "compressor_cooling"},
};

// Registers 277 and 278 show under no label. "更新时间" follows these rows, from the stamp.
// clang-format off
inline constexpr Row kRows[] = {
    {"1#变频器强制输出", 619, u16le, holding_register(120), ModeText},
    {"1#变频器手动比例输出", 621, u16le, holding_register(121), Plain},
    {"2#变频器强制输出", 623, u16le, holding_register(122), ModeText},
    {"2#变频器手动比例输出", 625, u16le, holding_register(123), Plain},
    {"机组运行时间清零", 627, u16le, holding_register(222), EnableText},
    {"1#压机运行时间清零", 629, u16le, holding_register(223), EnableText},
    {"2#压机运行时间清零", 631, u16le, holding_register(224), EnableText},
    {"1#电热运行时间清零", 633, u16le, holding_register(225), EnableText},
    {"2#电热运行时间清零", 635, u16le, holding_register(226), EnableText},
    {"3#电热运行时间清零", 637, u16le, holding_register(227), EnableText},
    {"开关机", 639, u8, coil(176), Choice, kOnOffTexts},
    {"手动/自动", 640, u8, coil(177), ModeText},
    {"故障复位", 641, u8, coil(178), Choice, kFaultResetTexts},
    {"运行状态", 642, u16le, holding_register(276), Choice, kRunningStateTexts},
    {"制冷模式显示", 648, u16le, holding_register(279), Choice, kCoolingModeTexts},
};
// clang-format on

static_assert(rows_within(kRows, kStatusSpan),
              "rows sound and inside the section, each text with its English word");

}  // namespace status_rows

// The inverters' forced outputs and the run-time resets (holding registers 120..123, 222..227)
// are settings; the coils and the state registers are not.
inline constexpr Section kStatus{"Maintenance commands and unit status", kStatusSpan,
                                 Span{619, 639}, status_rows::kRows, count_of(status_rows::kRows)};

}  // namespace kv::view

/*
 * Maps a run of record bytes to labelled on/off outputs, first as one-byte coils and then as
 * two-byte little-endian registers. Offsets follow from the addresses: a coil sits at its number
 * minus 124, so coil 143 is byte 19, and a register at 20 + 2 * (number - 238), so register 255
 * fills bytes 54 and 55. Row order carries meaning, because the view text keeps one member per
 * label and a later row replaces an earlier one. A static_assert checks the rows against the
 * section's span at compile time.
 */
#pragma once

#include "view/row.h"

namespace kv::view {

// The record bytes this section reads.
inline constexpr Span kUnitOutputsSpan{4, 56};

namespace unit_outputs_rows {

using namespace table_terms;

// Coils 128..143 first, then holding registers 238..255. The registers repeat the coils'
// labels, so each repeated label ends with the register's text; "备用" ends with register 252.
// clang-format off
inline constexpr Row kRows[] = {
    {"运行指示", 4, u8, coil(128), SwitchText},
    {"送风机", 5, u8, coil(129), SwitchText},
    {"压缩机1", 6, u8, coil(130), SwitchText},
    {"压缩机2", 7, u8, coil(131), SwitchText},
    {"1#氟泵", 8, u8, coil(132), SwitchText},
    {"2#氟泵", 9, u8, coil(133), SwitchText},
    {"备用", 10, u8, coil(134), SwitchText},
    {"进水阀", 11, u8, coil(135), SwitchText},
    {"排水阀", 12, u8, coil(136), SwitchText},
    {"电加热1", 13, u8, coil(137), SwitchText},
    {"电加热2", 14, u8, coil(138), SwitchText},
    {"电加热3", 15, u8, coil(139), SwitchText},
    {"加湿器", 16, u8, coil(140), SwitchText},
    {"备用", 17, u8, coil(141), SwitchText},
    {"备用", 18, u8, coil(142), SwitchText},
    {"故障输出", 19, u8, coil(143), SwitchText},
    {"备用", 20, u16le, holding_register(238), SwitchText},
    {"送风机", 22, u16le, holding_register(239), SwitchText},
    {"压缩机1", 24, u16le, holding_register(240), SwitchText},
    {"压缩机2", 26, u16le, holding_register(241), SwitchText},
    {"1#氟泵", 28, u16le, holding_register(242), SwitchText},
    {"2#氟泵", 30, u16le, holding_register(243), SwitchText},
    {"备用", 32, u16le, holding_register(244), SwitchText},
    {"进水阀", 34, u16le, holding_register(245), SwitchText},
    {"排水阀", 36, u16le, holding_register(246), SwitchText},
    {"电加热1", 38, u16le, holding_register(247), SwitchText},
    {"电加热2", 40, u16le, holding_register(248), SwitchText},
    {"电加热3", 42, u16le, holding_register(249), SwitchText},
    {"加湿器", 44, u16le, holding_register(250), SwitchText},
    {"备用", 46, u16le, holding_register(251), SwitchText},
    {"备用", 48, u16le, holding_register(252), SwitchText},
    {"故障输出", 50, u16le, holding_register(253), SwitchText},
    {"手调EEV-1开度", 52, u16le, holding_register(254), SwitchText},
    {"手调EEV-2开度", 54, u16le, holding_register(255), SwitchText},
};
// clang-format on

static_assert(rows_within(kRows, kUnitOutputsSpan),
              "rows sound and inside the section, each text with its English word");

}  // namespace unit_outputs_rows

// The row count is taken from the array, so a row added to or removed from the table needs no
// second edit here. The text plan in view_text.cpp keeps pointers to the rows it walks, which
// works because a namespace-scope constexpr table lives as long as the program.
inline constexpr Section kUnitOutputs{"Unit outputs", kUnitOutputsSpan, kNoSettings,
                                      unit_outputs_rows::kRows, count_of(unit_outputs_rows::kRows)};

}  // namespace kv::view

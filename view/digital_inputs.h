/*
 * Maps the record bytes from 155 up to, but not including, 215 onto labels of the view. Two-byte
 * registers come first, up to byte 192, then one-byte coils from 193 on; the kind in a row decides
 * how its value is shown. Row order matters where a label occurs in both groups, because the later
 * row takes the label over. With register 103 at 1, its label first gets 告警 and a true alert flag;
 * coil 153 at 0 then changes the text to 闭合 and leaves the flag true. With the coil rows first,
 * the alarm texts would win.
 */
#pragma once

#include "view/row.h"

namespace kv::view {

// The record bytes this section reads.
inline constexpr Span kDigitalInputsSpan{155, 215};

namespace digital_inputs_rows {

using namespace table_terms;

// The status registers (102..117, 73..75) as alarms, then the input coils (152..172, 185) as
// contacts; a label in both forms ends with the contact text and the register's alarm flag.
// Register 109 is a number that coil 159 replaces; coil 169 (byte 210) shows under no label.
// clang-format off
inline constexpr Row kRows[] = {
    {"送风机过载", 155, u16le, holding_register(102), AlarmText},
    {"1#高压", 157, u16le, holding_register(103), AlarmText},
    {"1#低压", 159, u16le, holding_register(104), AlarmText},
    {"1#过载", 161, u16le, holding_register(105), AlarmText},
    {"2#高压", 163, u16le, holding_register(106), AlarmText},
    {"2#低压", 165, u16le, holding_register(107), AlarmText},
    {"2#过载", 167, u16le, holding_register(108), AlarmText},
    {"滤网堵塞", 169, u16le, holding_register(109), Plain},
    {"气流丢失", 171, u16le, holding_register(110), AlarmText},
    {"加湿器报警", 173, u16le, holding_register(111), AlarmText},
    {"电加热报警", 175, u16le, holding_register(112), AlarmText},
    {"接水盘满", 177, u16le, holding_register(113), AlarmText},
    {"相序保护", 179, u16le, holding_register(114), AlarmText},
    {"辅助报警1", 181, u16le, holding_register(115), AlarmText},
    {"辅助报警2-1#氟泵压差", 183, u16le, holding_register(116), AlarmText},
    {"2#氟泵压差", 185, u16le, holding_register(117), AlarmText},
    {"储液器液位", 187, u16le, holding_register(73), AlarmText},
    {"气分低液位", 189, u16le, holding_register(74), AlarmText},
    {"气分高液位", 191, u16le, holding_register(75), AlarmText},
    {"送风机过载", 193, u8, coil(152), ContactText},
    {"1#高压", 194, u8, coil(153), ContactText},
    {"1#低压", 195, u8, coil(154), ContactText},
    {"1#过载", 196, u8, coil(155), ContactText},
    {"2#高压", 197, u8, coil(156), ContactText},
    {"2#低压", 198, u8, coil(157), ContactText},
    {"2#过载", 199, u8, coil(158), ContactText},
    {"滤网堵塞", 200, u8, coil(159), ContactText},
    {"气流丢失", 201, u8, coil(160), ContactText},
    {"加湿器报警", 202, u8, coil(161), ContactText},
    {"电加热报警", 203, u8, coil(162), ContactText},
    {"接水盘满", 204, u8, coil(163), ContactText},
    {"相序保护", 205, u8, coil(164), ContactText},
    {"辅助报警", 206, u8, coil(165), ContactText},
    {"1#氟泵压差报警", 207, u8, coil(166), ContactText},
    {"远控", 208, u8, coil(167), ContactText},
    {"高水位", 209, u8, coil(168), ContactText},
    {"气分高液位", 211, u8, coil(170), ContactText},
    {"气分低液位", 212, u8, coil(171), ContactText},
    {"储液器液位", 213, u8, coil(172), ContactText},
    {"2#氟泵压差报警", 214, u8, coil(185), ContactText},
};
// clang-format on

static_assert(rows_within(kRows, kDigitalInputsSpan),
              "rows sound and inside the section, each text with its English word");

}  // namespace digital_inputs_rows

// The table and its length are two arguments, so both have to name the same array; count_of
// follows the table when rows are added. A new row also has to lie inside the span, or the
// assertion above stops the build. kNoSettings stands where the fan and manual control sections
// pass their own span.
inline constexpr Section kDigitalInputs{"Digital inputs", kDigitalInputsSpan, kNoSettings,
                                        digital_inputs_rows::kRows,
                                        count_of(digital_inputs_rows::kRows)};

}  // namespace kv::view

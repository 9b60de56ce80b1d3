/*
 * Builds, at compile time, the table that turns a block of alarm bytes in a record into labelled
 * lines. A row ties a label to a byte offset, a width, the coil behind the byte, and AlarmText as
 * the way to show it. The offset is 56 plus the coil number, so coil 98 sits at 154; a coil
 * without a label leaves a hole (coil 28 at byte 84) and does not move the later ones. The
 * static_assert checks the rows against the span, and kAlarms then bundles span, rows and count
 * for the code that shows the section.
 */
#pragma once

#include "view/row.h"

namespace kv::view {

// The record bytes this section reads.
inline constexpr Span kAlarmsSpan{56, 155};

namespace alarms_rows {

using namespace table_terms;

// Coils 0..98, one byte each. Coils 28, 36..39, 42, 46, 47, 60..64, 83 and 84 show under no
// label. The digital inputs section writes some of these labels again, later.
// clang-format off
inline constexpr Row kRows[] = {
    {"回风温度探头故障", 56, u8, coil(0), AlarmText},
    {"回风湿度探头故障", 57, u8, coil(1), AlarmText},
    {"送风温度探头故障", 58, u8, coil(2), AlarmText},
    {"2#氟泵压差报警", 59, u8, coil(3), AlarmText},
    {"1#吸气温度探头故障", 60, u8, coil(4), AlarmText},
    {"2#吸气温度探头故障", 61, u8, coil(5), AlarmText},
    {"1#系统压力探头故障", 62, u8, coil(6), AlarmText},
    {"2#系统压力探头故障", 63, u8, coil(7), AlarmText},
    {"1#吸气压力探头故障", 64, u8, coil(8), AlarmText},
    {"2#吸气压力探头故障", 65, u8, coil(9), AlarmText},
    {"送风机过载", 66, u8, coil(10), AlarmText},
    {"1#高压/外风机过载", 67, u8, coil(11), AlarmText},
    {"1#压缩机低压", 68, u8, coil(12), AlarmText},
    {"1#压机过载/排气高温", 69, u8, coil(13), AlarmText},
    {"2#高压/外风机过载", 70, u8, coil(14), AlarmText},
    {"2#压缩机低压", 71, u8, coil(15), AlarmText},
    {"2#压机过载/排气高温", 72, u8, coil(16), AlarmText},
    {"滤网堵塞", 73, u8, coil(17), AlarmText},
    {"气流丢失", 74, u8, coil(18), AlarmText},
    {"加湿器报警", 75, u8, coil(19), AlarmText},
    {"电加热报警", 76, u8, coil(20), AlarmText},
    {"接水盘满报警", 77, u8, coil(21), AlarmText},
    {"相序保护", 78, u8, coil(22), AlarmText},
    {"1#辅助报警", 79, u8, coil(23), AlarmText},
    {"1#氟泵压差报警", 80, u8, coil(24), AlarmText},
    {"1#压缩机低压压力报警", 81, u8, coil(25), AlarmText},
    {"2#压缩机低压压力报警", 82, u8, coil(26), AlarmText},
    {"机组电流过载", 83, u8, coil(27), AlarmText},
    {"水质软报警", 85, u8, coil(29), AlarmText},
    {"低电流告警", 86, u8, coil(30), AlarmText},
    {"高电流告警", 87, u8, coil(31), AlarmText},
    {"零电流告警", 88, u8, coil(32), AlarmText},
    {"水浸告警", 89, u8, coil(33), AlarmText},
    {"1#压缩机高压压力报警", 90, u8, coil(34), AlarmText},
    {"2#压缩机高压压力报警", 91, u8, coil(35), AlarmText},
    {"室外探头故障", 96, u8, coil(40), AlarmText},
    {"备用(41)", 97, u8, coil(41), AlarmText},
    {"从板缺失", 99, u8, coil(43), AlarmText},
    {"1#变频通讯故障", 100, u8, coil(44), AlarmText},
    {"2#变频通讯故障", 101, u8, coil(45), AlarmText},
    {"主机缺失", 104, u8, coil(48), AlarmText},
    {"从机1缺失", 105, u8, coil(49), AlarmText},
    {"从机2缺失", 106, u8, coil(50), AlarmText},
    {"从机3缺失", 107, u8, coil(51), AlarmText},
    {"从机4缺失", 108, u8, coil(52), AlarmText},
    {"从机5缺失", 109, u8, coil(53), AlarmText},
    {"从机6缺失", 110, u8, coil(54), AlarmText},
    {"从机7缺失", 111, u8, coil(55), AlarmText},
    {"从机8缺失", 112, u8, coil(56), AlarmText},
    {"从机9缺失", 113, u8, coil(57), AlarmText},
    {"从机10缺失", 114, u8, coil(58), AlarmText},
    {"从机11缺失", 115, u8, coil(59), AlarmText},
    {"1#变频功率卡温度故障", 121, u8, coil(65), AlarmText},
    {"1#变频故障", 122, u8, coil(66), AlarmText},
    {"1#变频过电流故障", 123, u8, coil(67), AlarmText},
    {"1#变频短路故障", 124, u8, coil(68), AlarmText},
    {"1#变频主电源缺相故障", 125, u8, coil(69), AlarmText},
    {"1#变频内部故障", 126, u8, coil(70), AlarmText},
    {"1#变频U相缺相故障", 127, u8, coil(71), AlarmText},
    {"1#变频V相缺相故障", 128, u8, coil(72), AlarmText},
    {"1#变频W相缺相故障", 129, u8, coil(73), AlarmText},
    {"1#变频控制电压故障", 130, u8, coil(74), AlarmText},
    {"1#变频制动电阻器短路故障", 131, u8, coil(75), AlarmText},
    {"1#变频接地故障", 132, u8, coil(76), AlarmText},
    {"1#变频制动斩波器短路故障", 133, u8, coil(77), AlarmText},
    {"1#逆变器过载", 134, u8, coil(78), AlarmText},
    {"高温报警", 135, u8, coil(79), AlarmText},
    {"低温报警", 136, u8, coil(80), AlarmText},
    {"高湿报警", 137, u8, coil(81), AlarmText},
    {"低湿报警", 138, u8, coil(82), AlarmText},
    {"2#变频功率卡温度故障", 141, u8, coil(85), AlarmText},
    {"2#变频故障", 142, u8, coil(86), AlarmText},
    {"2#变频过电流故障", 143, u8, coil(87), AlarmText},
    {"2#变频短路故障", 144, u8, coil(88), AlarmText},
    {"2#变频主电源缺相故障", 145, u8, coil(89), AlarmText},
    {"2#变频内部故障", 146, u8, coil(90), AlarmText},
    {"2#变频U相缺相故障", 147, u8, coil(91), AlarmText},
    {"2#变频V相缺相故障", 148, u8, coil(92), AlarmText},
    {"2#变频W相缺相故障", 149, u8, coil(93), AlarmText},
    {"2#变频控制电压故障", 150, u8, coil(94), AlarmText},
    {"2#变频制动电阻器短路故障", 151, u8, coil(95), AlarmText},
    {"2#变频接地故障", 152, u8, coil(96), AlarmText},
    {"2#变频制动斩波器短路故障", 153, u8, coil(97), AlarmText},
    {"2#逆变器过载", 154, u8, coil(98), AlarmText},
};
// clang-format on

static_assert(rows_within(kRows, kAlarmsSpan),
              "rows sound and inside the section, each text with its English word");

}  // namespace alarms_rows

// The end of the span is exclusive: 155 - 56 = 99 bytes, one for each of the coils 0 to 98, with
// the last row at byte 154. The count is taken from the array, so adding a row needs no change
// here, but a row outside the span stops the build at the static_assert. kNoSettings fills the
// place where the configuration section passes its own span, so no byte here is marked as a
// setting. The table is named through its own namespace because that section calls its table kRows
// too.
inline constexpr Section kAlarms{"Alarms", kAlarmsSpan, kNoSettings, alarms_rows::kRows,
                                 count_of(alarms_rows::kRows)};

}  // namespace kv::view

/*
 * Describes the manual overrides, alarm actions and deviations, and some pump settings as labelled
 * register values. Byte offsets rise steadily while register numbers jump: after register 162 at
 * byte 541 come 50 to 53 and then 36 at 551, so an offset can't be worked out from the register
 * number alone. The last row reads byte 369, outside the section's span, and is checked by an
 * assertion of its own.
 */
#pragma once

#include "view/row.h"

namespace kv::view {

// The record bytes this section reads.
inline constexpr Span kManualControlSpan{471, 553};

namespace manual_control_rows {

using namespace table_terms;

// Value 0 stops the unit here and 1 keeps it running, the reverse of the drain pan list below.
inline constexpr Text kFloorLeakActionTexts[] = {{"停机", "stop"}, {"不停", "keep_running"}};
// Value 0 keeps running and 1 stops, so the two actions cannot share one list: a stored 1 means
// opposite things in registers 147 and 148.
inline constexpr Text kDrainPanFullActionTexts[] = {{"不停机", "keep_running"}, {"停机", "stop"}};

// Register 146 shows under no label. "FSC温度回差" replaces the configuration section's value;
// the fan control section replaces "FSC最小输出比例" and "FSC最大输出比例".
// clang-format off
inline constexpr Row kRows[] = {
    {"压缩机1手动自动", 471, u16le, holding_register(124), ModeText},
    {"压缩机1手动开关", 473, u16le, holding_register(125), OpenCloseText},
    {"压缩机2手动自动", 475, u16le, holding_register(126), ModeText},
    {"压缩机2手动开关", 477, u16le, holding_register(127), OpenCloseText},
    {"电加热1手动自动", 479, u16le, holding_register(128), ModeText},
    {"电加热1手动开关", 481, u16le, holding_register(129), OpenCloseText},
    {"电加热2手动自动", 483, u16le, holding_register(130), ModeText},
    {"电加热2手动开关", 485, u16le, holding_register(131), OpenCloseText},
    {"电加热3手动自动", 487, u16le, holding_register(132), ModeText},
    {"电加热3手动开关", 489, u16le, holding_register(133), OpenCloseText},
    {"加湿器手动自动", 491, u16le, holding_register(134), ModeText},
    {"加湿器手动比例", 493, u16le, holding_register(135), Plain},
    {"EEV1手动自动", 495, u16le, holding_register(136), ModeText},
    {"EEV1手动开度", 497, u16le, holding_register(137), Plain},
    {"EEV2手动自动", 499, u16le, holding_register(138), ModeText},
    {"EEV2手动开度", 501, u16le, holding_register(139), Plain},
    {"送风机手动自动", 503, u16le, holding_register(140), ModeText},
    {"送风手动比例", 505, u16le, holding_register(141), Plain},
    {"冷凝风机1手动自动", 507, u16le, holding_register(142), ModeText},
    {"冷凝风机手动比例", 509, u16le, holding_register(143), Plain},
    {"冷凝风机2手动自动", 511, u16le, holding_register(144), ModeText},
    {"冷凝风机手动比例", 513, u16le, holding_register(145), Plain},
    {"地板漏水动作", 517, u16le, holding_register(147), Choice, kFloorLeakActionTexts},
    {"接水盘满动作", 519, u16le, holding_register(148), Choice, kDrainPanFullActionTexts},
    {"温差报警", 521, u16le, holding_register(149), Tenths},
    {"湿差报警", 523, u16le, holding_register(150), Tenths},
    {"高温偏差", 525, u16le, holding_register(151), Tenths},
    {"低温偏差", 527, u16le, holding_register(152), Tenths},
    {"高湿偏差", 529, u16le, holding_register(153), Tenths},
    {"低湿偏差", 531, u16le, holding_register(154), Tenths},
    {"FSC温度回差", 533, u16le, holding_register(158), Tenths},
    {"FSC最小输出比例", 535, u16le, holding_register(159), Tenths},
    {"FSC最大输出比例", 537, u16le, holding_register(160), Plain},
    {"切断温度设置", 539, u16le, holding_register(161), Tenths},
    {"电流量程", 541, u16le, holding_register(162), Plain},
    {"氟泵最短运行时间", 543, u16le, holding_register(50), Plain},
    {"氟泵压缩机切换时间", 545, u16le, holding_register(51), Plain},
    {"氟泵间隔延时", 547, u16le, holding_register(52), Plain},
    {"切断压力设置", 549, u16le, holding_register(53), Tenths},
    {"氟泵开启环境温度", 551, u16le, holding_register(36), Tenths},
    // Polled on its own is register 36 only; shown here is register 37, which follows it (poll 32..38).
    {"氟泵关闭温度回差", 369, u16le, holding_register(37), Tenths},
};
// clang-format on

static_assert(rows_within(kRows, kManualControlSpan, 0, count_of(kRows) - 1),
              "rows sound and inside the section, each text with its English word");
// Checks the last row alone, against the two bytes of its register, while the assertion above
// stops just before it. The borrowed row therefore has to stay last: with a row added after it,
// the first assertion would cover byte 369 and the build would fail.
static_assert(rows_within(kRows, Span{369, 371}, count_of(kRows) - 1),
              "the pump stop hysteresis borrows register 37");

}  // namespace manual_control_rows

// Has to be rendered before the fan control section, as both write the FSC output limits and the
// later value stays. In the other order, register 160 would stand in place of register 205, and
// register 159, divided by ten, in place of register 206. Bytes 369 and 370 of the borrowed row
// lie in neither span given here.
inline constexpr Section kManualControl{"Manual control and alarm behaviour", kManualControlSpan,
                                        kManualControlSpan, manual_control_rows::kRows,
                                        count_of(manual_control_rows::kRows)};

}  // namespace kv::view

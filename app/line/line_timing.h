#pragma once

#include "app/line/line_settings.h"

namespace kv::app {

// The time one character takes on the serial line, in microseconds (rounded up): a start bit,
// the data bits, a parity bit unless there is none, and the stop bits.
int character_us(const LineSettings& line);

// The silence that ends a Modbus RTU frame, in microseconds: 3.5 characters, and the fixed
// 1750 us the protocol gives lines faster than 19200 baud.
int frame_gap_us(const LineSettings& line);

}  // namespace kv::app

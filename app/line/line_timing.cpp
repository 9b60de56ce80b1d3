/*
 * Computes serial line times in whole microseconds, rounding the divisions up so that none comes
 * out short.
 */
#include "app/line/line_timing.h"

namespace kv::app {
namespace {

constexpr int kFastestTimedBaud = 19200;
constexpr int kFastLineGapUs = 1750;

int baud_of(const LineSettings& line) {
  // Zero or a negative baud counts as 9600, so the callers never divide by zero.
  return line.baud > 0 ? line.baud : 9600;
}

int bits_per_character(const LineSettings& line) {
  return 1 + line.data_bits + (line.parity == 'N' ? 0 : 1) + line.stop_bits;
}

}  // namespace

int character_us(const LineSettings& line) {
  const int baud = baud_of(line);
  // 8N1 at 9600 baud: 10009599 / 9600 gives 1042.
  return (bits_per_character(line) * 1000000 + baud - 1) / baud;
}

int frame_gap_us(const LineSettings& line) {
  const int baud = baud_of(line);
  if (baud > kFastestTimedBaud) return kFastLineGapUs;
  // 3.5 characters, rounded up: 7 half characters.
  return (7 * bits_per_character(line) * 1000000 + 2 * baud - 1) / (2 * baud);
}

}  // namespace kv::app

// The times of a serial line: a character, and the gap that ends a Modbus RTU frame.
#include <gtest/gtest.h>

#include "app/line/line_timing.h"

namespace kv::test {
namespace {

struct TimingCase {
  int baud;
  char parity;
  int stop_bits;
  int character_us;
  int gap_us;
};

// 10 bits a character for 8N1, 11 with a parity bit or a second stop bit; the gap is 3.5
// characters up to 19200 baud and 1750 us above.
// clang-format off
const TimingCase kTimings[] = {
  {  9600, 'N', 1, 1042, 3646},
  {  9600, 'E', 1, 1146, 4011},
  {  9600, 'N', 2, 1146, 4011},
  {  1200, 'N', 1, 8334, 29167},
  { 19200, 'N', 1,  521, 1823},
  { 38400, 'N', 1,  261, 1750},
  {115200, 'O', 1,   96, 1750},
};
// clang-format on

TEST(LineTiming, ACharacterAndTheGapBetweenFrames) {
  for (const TimingCase& c : kTimings) {
    app::LineSettings line;
    line.baud = c.baud;
    line.parity = c.parity;
    line.stop_bits = c.stop_bits;
    EXPECT_EQ(app::character_us(line), c.character_us) << c.baud << c.parity << c.stop_bits;
    EXPECT_EQ(app::frame_gap_us(line), c.gap_us) << c.baud << c.parity << c.stop_bits;
  }
}

}  // namespace
}  // namespace kv::test

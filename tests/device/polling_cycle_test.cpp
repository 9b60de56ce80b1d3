/*
 * Plays the bus for a device's polling cycle. RefreshStatus issues the first request at step 11;
 * each answer passed to process_payload is stored at the place belonging to the current step and
 * brings the next request, until the answer at step 58 completes the cycle. An answer is matched
 * by device.step alone, so tests must bring the device to the right step before they answer.
 * run_cycle_with_step_bytes fills each answer with its step number, which lets the record show who
 * wrote which byte.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/device_fixture.h"

namespace kv::test {
namespace {

class PollingCycle : public DeviceFixture {};

TEST_F(PollingCycle, FullCycleIssuesTheChainAndCompletesOnce) {
  run_cycle_with_step_bytes();

  // One request for each step from 11 to 58: 58 - 11 + 1 = 48.
  ASSERT_EQ(bus.requests.size(), 48u);
  int coil_reads = 0;
  for (const Request& r : bus.requests) {
    coil_reads += r.kind == ModbusRequestKind::read_bits;
  }
  EXPECT_EQ(coil_reads, 5);
  EXPECT_EQ(services.count("SendSP"), 1);
  EXPECT_EQ(services.count("SaveDeviceHistory"), 1);
  // The step stays at 58 after completion; it takes a new RefreshStatus to go back to 11.
  EXPECT_EQ(device.step, 58);
}

// Requests where a slip is likely, by their position in the cycle (0 = the one RefreshStatus
// issues, answered at step 11).
TEST_F(PollingCycle, RequestsMatchTheUnitsMap) {
  run_cycle_with_step_bytes();
  // An ASSERT, since the table below indexes the requests up to 47.
  ASSERT_EQ(bus.requests.size(), 48u);
  // Request i is answered at step 11 + i, so index 4, the 99 coils from 0, is the block of step 15
  // in the offset test.
  const struct {
    int index;
    Request request;
  } cases[] = {
      {0, read_bits(128, 16)},      {1, read_registers(238, 8)},  {3, read_registers(254, 2)},
      {4, read_bits(0, 99)},        {7, read_registers(73, 3)},   {8, read_bits(152, 21)},
      {9, read_bits(185, 1)},       {12, read_registers(700, 8)}, {13, read_registers(708, 2)},
      {14, read_registers(696, 4)}, {15, read_registers(711, 2)}, {16, read_registers(720, 4)},
      {17, read_registers(800, 6)}, {18, read_registers(207, 1)}, {19, read_registers(16899, 2)},
      {24, read_registers(32, 7)},  {25, read_registers(38, 8)},  {29, read_registers(70, 8)},
      {31, read_registers(86, 5)},  {37, read_registers(50, 4)},  {38, read_registers(36, 1)},
      {43, read_registers(205, 2)}, {46, read_bits(176, 3)},      {47, read_registers(276, 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bus.requests[c.index], c.request) << "request " << c.index;
  }
}

TEST_F(PollingCycle, EveryBlockLandsAtItsOffset) {
  run_cycle_with_step_bytes();
  const unsigned char* rec = device.record.bytes;
  // (first offset, last offset, step whose answer fills it)
  const struct {
    // A coil takes one byte and a register two: the 16 coils of step 11 fill 4 to 19, and the 8
    // registers of step 12 fill 20 to 35.
    int first, last, step;
  } blocks[] = {
      {4, 19, 11},    {20, 35, 12},   {52, 55, 14},   {56, 154, 15},  {187, 192, 18},
      {193, 213, 19}, {214, 214, 20}, {291, 294, 30}, {359, 372, 35}, {373, 388, 36},
      {435, 440, 40}, {551, 552, 49}, {615, 618, 54}, {639, 641, 57}, {642, 649, 58},
  };
  for (const auto& b : blocks) {
    for (int offset = b.first; offset <= b.last; ++offset) {
      EXPECT_EQ(rec[offset], b.step) << "offset " << offset;
    }
  }
  // Every byte between header and stamp holds the step of its block: 11..58, rising.
  int previous = 11;
  // Covers the blocks that the table leaves out: a gap would show as 0, and a block out of order
  // as a falling number.
  for (int offset = 4; offset < 650; ++offset) {
    ASSERT_GE(rec[offset], previous) << "offset " << offset;
    ASSERT_LE(rec[offset], 58) << "offset " << offset;
    previous = rec[offset];
  }
  EXPECT_EQ(rec[649], 58);
}

TEST_F(PollingCycle, CoilAndRegisterBytesKeepTheirOrder) {
  device.RefreshStatus();
  // With the other coils at zero, the single set coil must show in byte 4 and nowhere near it.
  std::memset(device.coil_buffer, 0, sizeof device.coil_buffer);
  device.coil_buffer[0] = 1;
  device.process_payload(SPModbus::TAB_BITS, 16);
  EXPECT_EQ(device.record.bytes[4], 1);
  EXPECT_EQ(device.record.bytes[5], 0);

  answer_registers({0x1234, 0xABCD});
  EXPECT_EQ(device.record.bytes[20], 0x34);
  EXPECT_EQ(device.record.bytes[21], 0x12);
  EXPECT_EQ(device.record.bytes[22], 0xCD);
  EXPECT_EQ(device.record.bytes[23], 0xAB);
}

TEST_F(PollingCycle, RegistersReadTwiceFillBothCopies) {
  device.RefreshStatus();
  while (device.step != 35) answer_registers({});
  answer_registers({0, 0, 0, 0, 0x0B0A /*36*/, 0, 0x0D0C /*38*/});
  EXPECT_EQ(device.step, 36);
  answer_registers({0x0F0E /*38 again*/});
  // Step 35 reads registers 32 to 38 into offsets 359 to 372. Register 36 is the fifth, at 359 + 2
  // * 4 = 367, and 38 the seventh, at 371. Step 36 reads 38 again as its first register, at 373,
  // and the two different values show that neither copy is made from the other.
  EXPECT_EQ(device.record.bytes[367], 0x0A);
  EXPECT_EQ(device.record.bytes[371], 0x0C);
  EXPECT_EQ(device.record.bytes[373], 0x0E);
  EXPECT_EQ(device.record.bytes[374], 0x0F);
}

TEST_F(PollingCycle, RefreshMidCycleRestartsWithoutClearing) {
  device.RefreshStatus();
  std::memset(device.coil_buffer, 1, 16);
  device.process_payload(SPModbus::TAB_BITS, 16);
  answer_registers({7});
  ASSERT_EQ(device.step, 13);

  // Emptied so that only the request of the restart is counted; the service calls are kept, hence
  // the 2 at the end.
  bus.requests.clear();
  EXPECT_EQ(device.RefreshStatus(), 1);
  EXPECT_EQ(device.step, 11);
  ASSERT_EQ(bus.requests.size(), 1u);
  EXPECT_EQ(bus.requests[0], read_bits(128, 16));
  // Bytes from the abandoned cycle stay until new answers overwrite them, so in between the record
  // can hold data of two cycles.
  EXPECT_EQ(device.record.bytes[4], 1);
  EXPECT_EQ(device.record.bytes[20], 7);
  EXPECT_EQ(services.count("RefreshStatus"), 2);
}

TEST_F(PollingCycle, SecondAnswerAtTheLastStepCompletesAgain) {
  run_cycle_with_step_bytes();
  bus.requests.clear();
  // The step is still 58, so this counts as the last answer once more: it overwrites 642 to 649,
  // runs the completion again and asks for nothing further.
  EXPECT_EQ(answer_registers({0x0201, 0x0403, 0x0605, 0x0807}), 0);
  EXPECT_EQ(device.step, 58);
  EXPECT_TRUE(bus.requests.empty());
  EXPECT_EQ(device.record.bytes[642], 0x01);
  EXPECT_EQ(device.record.bytes[649], 0x08);
  EXPECT_EQ(services.count("SendSP"), 2);
}

TEST_F(PollingCycle, AnswersOutsideTheCycleChangeNothing) {
  // 10 and 59 lie just outside the cycle's 11 to 58.
  for (int step : {0, 10, 59, 99, 101, 211, 310, 320, 801, -5}) {
    device.step = step;
    const KV7120PD9HX2_Data_t before = device.record;
    // The nines would show up in the record if an answer were stored after all.
    std::memset(device.coil_buffer, 9, sizeof device.coil_buffer);
    std::memset(device.register_buffer, 9, sizeof device.register_buffer);
    bus.requests.clear();
    services.calls.clear();
    EXPECT_EQ(device.process_payload(SPModbus::TAB_REGISTERS, 4), 1) << "step " << step;
    EXPECT_EQ(device.step, step);
    EXPECT_EQ(std::memcmp(before.bytes, device.record.bytes, 657), 0) << "step " << step;
    EXPECT_TRUE(bus.requests.empty()) << "step " << step;
    EXPECT_TRUE(services.calls.empty()) << "step " << step;
    EXPECT_EQ(device.command_result, -1);
  }
}

TEST(PollingCycleWithoutHost, DeviceWithoutBusOrServicesIsSafe) {
  KV7120PD9HX2 device;
  device.RefreshStatus();
  // The first 47 answers lead from step 11 to 58 and the last one completes the cycle. A length of
  // 0 doesn't hold the steps back.
  for (int i = 0; i < 48; ++i) device.process_payload(SPModbus::TAB_REGISTERS, 0);
  EXPECT_TRUE(device.data_ready);
  EXPECT_EQ(device.step, 58);
}

}  // namespace
}  // namespace kv::test

/*
 * Drives the device through DeviceIoControl and checks what each command code leaves behind: the
 * request on the bus, the state fields and the caller's output buffer. An accepted write sets step
 * to its own code and command_result to -1; a later answer is compared with expected_echo and
 * turns that -1 into 1 (confirmed) or 3 (not confirmed). Codes that are no command, such as 0 and
 * 802, act as queries that read command_result. Requests and service calls pile up in the fixture,
 * so a test that counts them again must clear them first.
 */
#include <gtest/gtest.h>

#include "tests/commands/command_fixture.h"

namespace kv::test {
namespace {

class Dispatch : public CommandFixture {};

// Every code of the dispatcher and every refused input, from a device at step 23 whose last
// command was confirmed (result 1). A refused command (mend) leaves "not confirmed" (3) and an
// expected echo that no answer carries, never the earlier command's outcome.
TEST_F(Dispatch, EachCodeIssuesItsWrite) {
  struct Case {
    const char* name;
    int code;
    std::string input;
    int out_cap;
    // Empty means that the call must send nothing at all.
    std::optional<Request> request;
    // Accepted writes expect step to equal the code; refused rows expect step still at 23 and the
    // port unopened. The expected echo is 1 or 0 for on and off, the value written for a single
    // register, and the number of registers for a block write.
    int result, step, expected_echo, command_result, out_value, out_len, open_ports;
  };
  // An output still at U was not written. Codes 206 and 210 leave it alone even with room for 1000
  // bytes, while the on, off and setting codes return -1 with length 4 once the capacity is 4 or
  // negative.
  const int U = kUntouched;
  // Little-endian words: start register 16, then the values 1 and 2. The odd last byte is dropped,
  // so two registers are written.
  const std::string seven = bytes({0x10, 0x00, 0x01, 0x00, 0x02, 0x00, 0xFF});
  // Two bytes of start register and 246 bytes of values make 123 registers, the largest block
  // accepted here. A 249th byte is dropped as a half word, but 250 bytes would make 124 registers
  // and are refused.
  std::string start_and_123(248, '\0');
  start_and_123[0] = 5;
  // Settings are sent in tenths and must fit 16 bits: 0x1999 is 6553 and gives 65530, whereas
  // 0x199A is 6554, would give 65540 and is refused.
  const Case cases[] = {
      {"on", 100, "", 4, write_bit(176, 1), 0, 100, 1, -1, -1, 4, 1},
      {"on, small out", 100, "", 3, write_bit(176, 1), 0, 100, 1, -1, U, U, 1},
      {"on, negative cap", 100, "", -1, write_bit(176, 1), 0, 100, 1, -1, -1, 4, 1},
      {"off", 102, "xyz", 4, write_bit(176, 0), 0, 102, 0, -1, -1, 4, 1},
      {"temperature 25", 106, bytes({0x19, 0x00}), 4, write_register(40, 250), 0, 106, 250, -1, -1,
       4, 1},
      {"humidity 55", 110, bytes({0x37, 0x00}), 4, write_register(39, 550), 0, 110, 550, -1, -1, 4,
       1},
      {"temperature, small out", 106, bytes({0x19, 0x00}), 3, write_register(40, 250), 0, 106, 250,
       -1, U, U, 1},
      {"humidity, negative cap", 110, bytes({0x37, 0x00}), -8, write_register(39, 550), 0, 110, 550,
       -1, -1, 4, 1},
      {"register, negative cap", 206, bytes({0x01, 0x00, 0x34, 0x12}), -1, write_register(1, 4660),
       0, 206, 4660, -1, U, U, 1},
      {"registers, small out", 210, bytes({0, 1, 0xCD, 0xAB}), 3, write_registers(256, {0xABCD}), 0,
       210, 1, -1, U, U, 1},
      {"temperature 6553", 106, bytes({0x99, 0x19}), 4, write_register(40, 65530), 0, 106, 65530,
       -1, -1, 4, 1},
      {"temperature, 3 bytes", 106, bytes({0x19, 0, 0}), 4, std::nullopt, -1, 23, -1, 3, U, U, 0},
      {"humidity, 3 bytes", 110, bytes({0x19, 0, 0}), 4, std::nullopt, -1, 23, -1, 3, U, U, 0},
      {"temperature 7000", 106, bytes({0x58, 0x1B}), 4, std::nullopt, -1, 23, -1, 3, U, U, 0},
      {"humidity 6554", 110, bytes({0x9A, 0x19}), 4, std::nullopt, -1, 23, -1, 3, U, U, 0},
      {"register 1", 206, bytes({0x01, 0x00, 0x34, 0x12}), 1000, write_register(1, 4660), 0, 206,
       4660, -1, U, U, 1},
      {"register, 3 bytes", 206, bytes({1, 0, 0x34}), 4, std::nullopt, -1, 23, -1, 3, U, U, 0},
      {"registers, 7 bytes", 210, seven, 1000, write_registers(16, {1, 2}), 0, 210, 2, -1, U, U, 1},
      {"registers, 4 bytes", 210, bytes({0, 1, 0xCD, 0xAB}), 4, write_registers(256, {0xABCD}), 0,
       210, 1, -1, U, U, 1},
      {"registers, 248 bytes", 210, start_and_123, 4,
       write_registers(5, std::vector<unsigned short>(123, 0)), 0, 210, 123, -1, U, U, 1},
      {"registers, 249 bytes", 210, start_and_123 + "x", 4,
       write_registers(5, std::vector<unsigned short>(123, 0)), 0, 210, 123, -1, U, U, 1},
      {"registers, 2 bytes", 210, bytes({1, 0}), 4, std::nullopt, -1, 23, -1, 3, U, U, 0},
      {"registers, 3 bytes", 210, bytes({1, 0, 1}), 4, std::nullopt, -1, 23, -1, 3, U, U, 0},
      {"registers, 250 bytes", 210, std::string(250, '\1'), 4, std::nullopt, -1, 23, -1, 3, U, U,
       0},
      {"query", 0, "", 4, std::nullopt, 0, 23, 77, 1, 1, 4, 0},
      {"query 802", 802, "", 4, std::nullopt, 0, 23, 77, 1, 1, 4, 0},
      {"query, small out", 7, "", 3, std::nullopt, 0, 23, 77, 1, U, 0, 0},
      {"query, negative cap", -100, "", -1, std::nullopt, 0, 23, 77, 1, 1, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One device serves the whole table, so the state left by the previous row has to be put back.
    // The query rows depend on it: they must report 1 and leave the echo at 77.
    device.step = 23;
    device.command_result = 1;
    device.expected_echo = 77;
    bus.requests.clear();
    services.calls.clear();

    expect_outcome(call(c.code, c.input, c.out_cap),
                   {c.result, c.request, c.step, c.expected_echo, c.command_result, c.out_value,
                    c.out_len, c.open_ports});
  }
}

TEST_F(Dispatch, PortOpensBeforeTheWrite) {
  call(100, "");
  // Asserted because the next line reads element 0, which an empty list does not have.
  ASSERT_EQ(services.calls.size(), 1u);
  EXPECT_EQ(services.calls[0], "OpenPort");
  EXPECT_EQ(bus.requests.size(), 1u);
}

TEST_F(Dispatch, MissingBuffersCountAsEmpty) {
  int out_len = kUntouched;
  // A null input with a length is no input: the settings refuse it, on/off ignore it.
  EXPECT_EQ(device.DeviceIoControl(106, nullptr, 2, nullptr, 4, out_len), -1);
  // A negative length also counts as no input, even with a real pointer.
  EXPECT_EQ(device.DeviceIoControl(106, "\x19", -2, nullptr, 4, out_len), -1);
  EXPECT_TRUE(bus.requests.empty());
  // A null output has no room, whatever capacity comes with it.
  EXPECT_EQ(device.DeviceIoControl(100, nullptr, 0, nullptr, 4, out_len), 0);
  // The write succeeds, but without room for its result the length is not touched; the query below
  // sets it to 0 instead.
  EXPECT_EQ(out_len, kUntouched);
  EXPECT_EQ(device.DeviceIoControl(0, nullptr, 0, nullptr, 4, out_len), 0);
  EXPECT_EQ(out_len, 0);
  // The text cannot be delivered without a buffer, yet the length it needs is still reported.
  EXPECT_EQ(device.DeviceIoControl(801, nullptr, 0, nullptr, 1 << 20, out_len), -1);
  EXPECT_GT(out_len, 0);
}

TEST_F(Dispatch, QueryReportsEachOutcome) {
  // This device lacks the fixture's preset state: before any command the query reads -1, the same
  // as for a command still waiting for its answer.
  KV7120PD9HX2 fresh;
  int value = kUntouched;
  int len = kUntouched;
  EXPECT_EQ(fresh.DeviceIoControl(0, nullptr, 0, &value, 4, len), 0);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(len, 4);

  call(100, "");
  EXPECT_EQ(query(), -1);
  // Unit on expects echo 1, so this answer confirms it; the 0 answered further down does not match
  // and gives 3.
  answer_registers({1});
  EXPECT_EQ(query(), 1);
  call(100, "");
  answer_registers({0});
  EXPECT_EQ(query(), 3);

  const Reply small = call(0, "", 3);
  EXPECT_EQ(small.result, 0);
  EXPECT_EQ(small.out_value, kUntouched);
  EXPECT_EQ(small.out_len, 0);
}

// Mend: a refusal never leaves an earlier command's outcome readable as its own, neither a
// confirmed one nor one whose answer is still on its way.
TEST_F(Dispatch, RefusalReadsNotConfirmed) {
  const struct {
    const char* name;
    int code;
    std::string input;
  } refusals[] = {
      {"temperature 7000", 106, bytes({0x58, 0x1B})},
      {"humidity, 1 byte", 110, bytes({0x19})},
      {"register, 2 bytes", 206, bytes({1, 0})},
      {"registers, 2 bytes", 210, bytes({1, 0})},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    call(100, "");
    answer_registers({1});
    ASSERT_EQ(query(), 1);
    EXPECT_EQ(call(r.code, r.input).result, -1);
    EXPECT_EQ(query(), 3);

    // Here the refusal meets a command that is still pending. It replaces the expected echo 1 with
    // -1, so the late answer of 1 no longer matches and cannot turn the result into 1.
    call(100, "");
    EXPECT_EQ(call(r.code, r.input).result, -1);
    answer_registers({1});  // the answer to the unit-on command arrives late
    EXPECT_EQ(query(), 3);
  }
}

TEST_F(Dispatch, CommandAbandonsTheCycleUnderWay) {
  device.RefreshStatus();
  answer_registers({});
  answer_registers({});
  ASSERT_EQ(device.step, 13);
  bus.requests.clear();

  call(100, "");
  // The command has set step to 100, so this answer is checked against echo 1 instead of carrying
  // the cycle on from step 13.
  EXPECT_EQ(answer_registers({1}), 0);
  EXPECT_EQ(device.command_result, 1);
  EXPECT_EQ(device.step, 100);
  EXPECT_EQ(only_request(), write_bit(176, 1));  // the answer issues no further read

  bus.requests.clear();
  // A new refresh starts over with the read of step 11 and does not resume at 13.
  device.RefreshStatus();
  EXPECT_EQ(device.step, 11);
  EXPECT_EQ(only_request(), read_bits(128, 16));
}

}  // namespace
}  // namespace kv::test

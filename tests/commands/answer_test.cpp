/*
 * Checks how the device judges the registers that answer a command. A call sets the command, an
 * answer is then processed, and command_result becomes 1 if it matches and 3 if it does not.
 * Judging resets once and leaves step at the command's code.
 */
#include <gtest/gtest.h>

#include "tests/commands/command_fixture.h"

namespace kv::test {
namespace {

class Answer : public CommandFixture {};

// Set points are sent whole but echoed in tenths: 0x19 is 25 and expects 250. All 16 bits count,
// so 257 does not confirm a 1. Code 210 expects 16 and then 2, not its values.
TEST_F(Answer, EchoDecidesTheOutcome) {
  const struct {
    const char* name;
    int code;
    std::string input;
    std::vector<unsigned short> answer;
    int command_result;
  } cases[] = {
      {"on, 1", 100, "", {1}, 1},
      {"on, 0", 100, "", {0}, 3},
      {"on, 257", 100, "", {257}, 3},
      {"off, 0", 102, "", {0}, 1},
      {"off, 1", 102, "", {1}, 3},
      {"temperature 250", 106, bytes({0x19, 0}), {250}, 1},
      {"temperature 249", 106, bytes({0x19, 0}), {249}, 3},
      {"humidity 550", 110, bytes({0x37, 0}), {550}, 1},
      {"humidity 551", 110, bytes({0x37, 0}), {551}, 3},
      {"register 4660", 206, bytes({1, 0, 0x34, 0x12}), {4660}, 1},
      {"register 4661", 206, bytes({1, 0, 0x34, 0x12}), {4661}, 3},
      {"register 65535", 206, bytes({1, 0, 0xFF, 0xFF}), {65535}, 1},
      {"registers 16/2", 210, bytes({1, 0, 1, 0, 2, 0}), {16, 2}, 1},
      {"registers 16/3", 210, bytes({1, 0, 1, 0, 2, 0}), {16, 3}, 3},
      {"registers 6/2", 210, bytes({1, 0, 1, 0, 2, 0}), {6, 2}, 3},
      {"registers 2/16", 210, bytes({1, 0, 1, 0, 2, 0}), {2, 16}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services.calls.clear();
    ASSERT_EQ(call(c.code, c.input).result, 0);
    std::memset(device.register_buffer, 0, sizeof device.register_buffer);
    std::copy(c.answer.begin(), c.answer.end(), device.register_buffer);
    EXPECT_EQ(device.process_payload(SPModbus::TAB_REGISTERS, 1), 0);
    EXPECT_EQ(device.command_result, c.command_result);
    EXPECT_EQ(device.step, c.code);
    EXPECT_EQ(resets(), 1);
  }
}

// Judging does not use up the command, so a later answer can overturn the result.
TEST_F(Answer, SameAnswerTwiceIsJudgedTwice) {
  call(106, bytes({0x19, 0}));
  answer_registers({250});
  EXPECT_EQ(device.command_result, 1);
  answer_registers({251});
  EXPECT_EQ(device.command_result, 3);
  EXPECT_EQ(resets(), 2);
}

// 250 would have confirmed the first command, but the second expects 550.
TEST_F(Answer, SecondCommandBeforeAnAnswerIsTheOneJudged) {
  call(106, bytes({0x19, 0}));
  call(110, bytes({0x37, 0}));
  answer_registers({250});
  EXPECT_EQ(device.command_result, 3);
  EXPECT_EQ(device.step, 110);
}

// For these codes an answer returns 1 instead of 0 and leaves the result at -1.
TEST_F(Answer, PendingSignalCommandsIgnoreAnswers) {
  for (int code : {310, 320}) {
    services.calls.clear();
    call(code, "unknown");
    EXPECT_EQ(answer_registers({1}), 1);
    EXPECT_EQ(device.command_result, -1);
    EXPECT_EQ(device.step, code);
    EXPECT_EQ(resets(), 0);
  }
}

}  // namespace
}  // namespace kv::test

// Every kind of command through the built plug-in against the simulator: confirmed by a
// faithful unit, not confirmed by one that echoes another value, and the unit's state after.
#include <string>

#include "tests/app/app_fixture.h"

namespace kv::test {
namespace {

using ::kv::test::PrintTo;  // found for the cases declared here

// One row is a command as the host hands it over: a code and its raw input. A code alone does not
// always name the action; 320 serves both the signal that switches on and the one that switches
// off, and the input tells them apart.
struct CommandCase {
  const char* name;
  int code;
  // Numbers are 16-bit words, low byte first: "\x18\x00" is 24, and "\x64\x00\x07\x00" is register
  // 100 followed by the value 7. The table gives these strings an explicit length because one
  // built from a plain literal would end at its first zero byte.
  std::string input;
};

// GoogleTest finds this through the type's namespace and shows the row's name in its messages, in
// place of a dump of the struct's bytes.
void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const CommandCase kCommands[] = {
  {"unit_on",               100, ""},
  {"unit_off",              102, ""},
  {"temperature_24",        106, std::string("\x18\x00", 2)},
  {"humidity_55",           110, std::string("\x37\x00", 2)},
  {"register_100_to_7",     206, std::string("\x64\x00\x07\x00", 4)},
  {"registers_60_to_62",    210, std::string("\x3c\x00\x01\x00\x02\x00\x03\x00", 8)},
  {"signal_unit_on",        320, "140800280010"},
  {"signal_unit_off",       320, "601500200001"},
  {"signal_temperature_26", 310, R"({"signal_id":"6016A2101001","SetValue":"26"})"},
  {"signal_humidity_45",    310, R"({"signal_id":"150800340010","SetValue":"45"})"},
};
// clang-format on

std::vector<unsigned char> bytes(const std::string& text) {
  // The range is copied whole, so zero bytes inside the input survive. The braces pick the
  // iterator constructor, as iterators do not convert to unsigned char.
  return {text.begin(), text.end()};
}

// The fixture holds nothing: each test starts its own simulator, so a value written by one row is
// never the starting state of another.
class EveryCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(EveryCommand, IsConfirmedByAFaithfulUnit) {
  // The simulator is declared before the session and so destroyed after it; the session never
  // outlives the line it has open.
  sim::BackgroundSimulator simulator({});
  app::HostSession session(setup_on(simulator));
  ASSERT_FALSE(session.open_line());
  const app::CommandReport report = session.command(GetParam().code, bytes(GetParam().input));
  EXPECT_EQ(report.outcome, app::CommandOutcome::confirmed) << app::describe(report.run.failure);
  // One exchange is enough, because the echo in the answer to the write is itself the
  // confirmation. A read-back afterwards would make this 2.
  EXPECT_EQ(report.run.exchanges, 1);
}

TEST_P(EveryCommand, IsNotConfirmedWhenTheUnitEchoesAnotherValue) {
  sim::SimulatorOptions options;
  // No limit is set beside it, so the wrong echo is not used up by the first write.
  options.faults.wrong_echo = 1;
  sim::BackgroundSimulator simulator(options);
  app::HostSession session(setup_on(simulator));
  ASSERT_FALSE(session.open_line());
  // Capturing starts after the line is open, so only what is printed from the command onwards is
  // counted.
  CapturedStdout plugin_lines;
  const app::CommandReport report = session.command(GetParam().code, bytes(GetParam().input));
  EXPECT_EQ(report.outcome, app::CommandOutcome::not_confirmed);
  // The echo is an answer, not a line fault.
  EXPECT_EQ(report.run.status, app::RunOutcome::Status::answered);
  EXPECT_EQ(plugin_lines.count("SPModbus get error"), 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, EveryCommand, ::testing::ValuesIn(kCommands), CaseName());

// The unit's state as a fresh device sees it after one cycle.
Json::Value view_after_cycle(const sim::BackgroundSimulator& simulator) {
  // A new session knows nothing of earlier commands, so what its view shows was read from the
  // simulator during this one cycle.
  app::HostSession session(setup_on(simulator));
  // EXPECT is used here because GoogleTest's ASSERT macros return without a value and do not
  // compile in a function that returns one.
  EXPECT_FALSE(session.open_line());
  EXPECT_TRUE(session.poll_cycle().completed);
  return parse_view(session.view_text().value_or(""));
}

TEST(CommandEffect, ConfirmedWritesChangeTheUnit) {
  sim::BackgroundSimulator simulator({});
  {
    // The inner block closes this session before view_after_cycle opens another on the same line.
    app::HostSession session(setup_on(simulator));
    ASSERT_FALSE(session.open_line());
    // Rows are picked by position: 1 switches off, 2 sets 24 °C, 3 sets 55 %RH and 5 writes
    // registers 60 to 62. Reordering kCommands changes what is tested here and in the tests below.
    for (const CommandCase& command : {kCommands[1], kCommands[2], kCommands[3], kCommands[5]}) {
      EXPECT_EQ(session.command(command.code, bytes(command.input)).outcome,
                app::CommandOutcome::confirmed)
          << command.name;
    }
  }
  const Json::Value view = view_after_cycle(simulator);
  EXPECT_EQ(view["开关机"].asString(), "关机");
  EXPECT_EQ(view["运行状态"].asString(), "停机");
  EXPECT_EQ(view["运行指示"].asString(), "关");
  // The view carries set points in tenths, as the register does: the 24 of the command is shown as
  // 240.
  EXPECT_EQ(view["温度设置"].asDouble(), 240.0);
  EXPECT_EQ(view["湿度设置"].asDouble(), 550.0);
  // Registers 60..62 = 1, 2, 3: the low-pressure range in tenths (single precision, widened),
  // the FSC maximum and minimum speeds.
  EXPECT_EQ(view["低压压力量程"].asDouble(), static_cast<double>(1.0f / 10.0f));
  EXPECT_EQ(view["FSC最大转速"].asDouble(), 2.0);
  EXPECT_EQ(view["FSC最小转速"].asDouble(), 3.0);
}

TEST(CommandEffect, RefusedWritesLeaveTheUnitAsItWas) {
  sim::SimulatorOptions options;
  options.faults.wrong_echo = 1;
  sim::BackgroundSimulator simulator(options);
  {
    app::HostSession session(setup_on(simulator));
    ASSERT_FALSE(session.open_line());
    for (const CommandCase& command : {kCommands[1], kCommands[2], kCommands[3]}) {
      EXPECT_EQ(session.command(command.code, bytes(command.input)).outcome,
                app::CommandOutcome::not_confirmed);
    }
  }
  // The unit that echoed wrongly must also have kept its old values: running, 23.0 °C and 50.0
  // %RH, the state the simulator starts in.
  const Json::Value view = view_after_cycle(simulator);
  EXPECT_EQ(view["开关机"].asString(), "开机");
  EXPECT_EQ(view["温度设置"].asDouble(), 230.0);
  EXPECT_EQ(view["湿度设置"].asDouble(), 500.0);
}

TEST(CommandEffect, AWriteAnsweredByAnExceptionIsRejectedAtOnceAndTheDeviceStaysUsable) {
  // One retry is allowed, so the single attempt checked below comes from the exception and not
  // from the setting.
  constexpr int kRetries = 1;
  sim::SimulatorOptions options;
  options.faults.exception = 1;
  options.faults.exception_code = 4;
  options.faults.address = 40;  // the temperature set point
  options.faults.limit = 1;     // the first attempt only: a retry would be answered
  sim::BackgroundSimulator simulator(options);
  app::HostSession session(setup_on(simulator, 3000, kRetries));
  ASSERT_FALSE(session.open_line());

  CapturedStdout plugin_lines;
  const app::CommandReport refused = session.command(kCommands[2].code, bytes(kCommands[2].input));
  EXPECT_EQ(refused.outcome, app::CommandOutcome::rejected);
  EXPECT_EQ(refused.run.failure.error.fault, app::LineFault::exception);
  EXPECT_EQ(refused.run.failure.error.text, "answered with exception 4 (server device failure)");
  EXPECT_EQ(refused.run.failure.attempts, 1) << "an exception is an answer, never retried";
  // An exception counts under its own heading. Counting it as a timeout would point to the wiring
  // when the unit did answer.
  EXPECT_EQ(session.line().statistics().exceptions, 1u);
  EXPECT_EQ(session.line().statistics().timeouts, 0u);
  EXPECT_EQ(refused.run.failure.request, "write holding register 40");
  EXPECT_EQ(plugin_lines.count("SPModbus get error"), 1);

  // The same session goes on: a full cycle, another write, and then the very write that was
  // refused, which now succeeds because the one exception is used up.
  EXPECT_TRUE(session.poll_cycle().completed);
  EXPECT_EQ(session.command(kCommands[3].code, bytes(kCommands[3].input)).outcome,
            app::CommandOutcome::confirmed);
  EXPECT_EQ(session.command(kCommands[2].code, bytes(kCommands[2].input)).outcome,
            app::CommandOutcome::confirmed);
}

TEST(CommandEffect, ACommandTheDeviceRefusesIsRejectedWithoutTouchingTheLine) {
  sim::BackgroundSimulator simulator({});
  app::HostSession session(setup_on(simulator));
  ASSERT_FALSE(session.open_line());
  // 7000 whole units are 70000 tenths: more than a register holds.
  const app::CommandReport report = session.command(106, {0x58, 0x1B});
  EXPECT_EQ(report.outcome, app::CommandOutcome::rejected);
  // The simulator runs in the background, so it is stopped before its count of requests is read.
  simulator.stop();
  EXPECT_EQ(simulator.requests(), 0);
}

TEST(CommandEffect, AnUnknownSignalIdSendsNothingAndStaysPending) {
  sim::BackgroundSimulator simulator({});
  app::HostSession session(setup_on(simulator));
  ASSERT_FALSE(session.open_line());
  // The trailing space is the point: without it this id is confirmed above. Ids must match
  // exactly, and one that does not ends as no_answer with no exchange, where the value too large
  // for a register ends as rejected.
  const app::CommandReport report = session.command(320, bytes("140800280010 "));
  EXPECT_EQ(report.outcome, app::CommandOutcome::no_answer);
  EXPECT_EQ(report.run.exchanges, 0);
  simulator.stop();
  EXPECT_EQ(simulator.requests(), 0);
}

}  // namespace
}  // namespace kv::test

// Line faults, each against the simulator: what on_error, the cycle and the next request see.
#include <memory>
#include <string>

#include "smd/sp_modbus.h"
#include "tests/app/app_fixture.h"

namespace kv::test {
namespace {

// Faults hit the read of registers 700..707, step 23 of the cycle. The timeout is short so
// that the faults elapse quickly, yet long beside a sound exchange on a loaded machine; a late
// answer comes between one and two timeouts late.
constexpr int kTimeoutMs = 800;
constexpr int kLateMs = 1200;
constexpr int kFaultAddress = 700;
constexpr int kFaultStep = 23;

struct LineFaultCase {
  const char* name;
  sim::FaultOptions faults;
  app::LineFault seen;
  const char* reason;
};

void PrintTo(const LineFaultCase& c, std::ostream* out) {
  *out << c.name;
}

sim::FaultOptions once(sim::FaultOptions faults) {
  faults.address = kFaultAddress;
  faults.limit = 1;
  return faults;
}

sim::FaultOptions drop() {
  sim::FaultOptions f;
  f.drop = 1;
  return once(f);
}
sim::FaultOptions late() {
  sim::FaultOptions f;
  f.delay_ms = kLateMs;
  return once(f);
}
sim::FaultOptions corrupt() {
  sim::FaultOptions f;
  f.corrupt = 1;
  return once(f);
}
sim::FaultOptions wrong_slave() {
  sim::FaultOptions f;
  f.wrong_slave = 1;
  return once(f);
}
sim::FaultOptions short_frame() {
  sim::FaultOptions f;
  f.short_frame = 1;
  return once(f);
}
sim::FaultOptions exception(int code) {
  sim::FaultOptions f;
  f.exception = 1;
  f.exception_code = code;
  return once(f);
}

// clang-format off
const LineFaultCase kLineFaults[] = {
  {"no_answer",       drop(),         app::LineFault::timeout,    "no complete answer within 800 ms"},
  {"late_answer",     late(),         app::LineFault::timeout,    "no complete answer within 800 ms"},
  {"bad_crc",         corrupt(),      app::LineFault::bad_crc,    "bad CRC"},
  {"another_slave",   wrong_slave(),  app::LineFault::bad_answer, "another slave address"},
  {"short_frame",     short_frame(),  app::LineFault::timeout,    "no complete answer"},
  {"exception_1",     exception(1),   app::LineFault::exception,  "exception 1 (Illegal function)"},
  {"exception_2",     exception(2),   app::LineFault::exception,  "exception 2 (Illegal data address)"},
  {"exception_3",     exception(3),   app::LineFault::exception,  "exception 3 (Illegal data value)"},
  {"exception_4",     exception(4),   app::LineFault::exception,  "exception 4 (Slave device or server failure)"},
  {"exception_5",     exception(5),   app::LineFault::exception,  "exception 5 (Acknowledge)"},
  {"exception_6",     exception(6),   app::LineFault::exception,  "exception 6 (Slave device or server is busy)"},
  {"exception_8",     exception(8),   app::LineFault::exception,  "exception 8 (Memory parity error)"},
  {"exception_10",    exception(10),  app::LineFault::exception,  "exception 10 (Gateway path unavailable)"},
  {"exception_11",    exception(11),  app::LineFault::exception,  "exception 11 (Target device failed to respond)"},
};
// clang-format on

class LineFaults : public ::testing::TestWithParam<LineFaultCase> {};

TEST_P(LineFaults, EndTheCycleThroughOnErrorAndTheNextCycleCompletes) {
  const LineFaultCase& fault = GetParam();
  sim::SimulatorOptions options;
  options.faults = fault.faults;
  sim::BackgroundSimulator simulator(options);
  app::HostSession session(setup_on(simulator, kTimeoutMs, 0));
  ASSERT_FALSE(session.open_line());

  CapturedStdout plugin_lines;
  const app::CycleReport failed = session.poll_cycle();
  EXPECT_FALSE(failed.completed);
  ASSERT_EQ(failed.run.status, app::RunOutcome::Status::failed);
  EXPECT_EQ(failed.run.failure.step, kFaultStep);
  EXPECT_EQ(failed.run.failure.request, "holding registers 700..707");
  EXPECT_EQ(failed.run.failure.error.fault, fault.seen);
  EXPECT_NE(failed.run.failure.error.text.find(fault.reason), std::string::npos)
      << failed.run.failure.error.text;
  EXPECT_EQ(failed.run.failure.attempts, 1);
  EXPECT_EQ(failed.run.exchanges, kFaultStep - 11);
  EXPECT_EQ(plugin_lines.count("SPModbus get error"), 1);
  EXPECT_EQ(plugin_lines.count("rvSize is 0"), 0);
  EXPECT_EQ(session.services().publications(), 0u);

  // The next cycle starts afresh and every request of it gets its own answer.
  const app::CycleReport next = session.poll_cycle();
  ASSERT_TRUE(next.completed) << app::describe(next.run.failure);
  EXPECT_EQ(next.run.exchanges, 48);
  EXPECT_EQ(session.services().publications(), 1u);
  EXPECT_EQ(parse_view(session.view_text().value_or(""))["室内温度"].asDouble(), 23.5);
}

INSTANTIATE_TEST_SUITE_P(Line, LineFaults, ::testing::ValuesIn(kLineFaults), CaseName());

struct RetryCase {
  const char* name;
  sim::FaultOptions faults;
};

void PrintTo(const RetryCase& c, std::ostream* out) {
  *out << c.name;
}

const RetryCase kRetried[] = {
    {"no_answer", drop()}, {"late_answer", late()}, {"bad_crc", corrupt()}};

class OneRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(OneRetry, RecoversASingleFaultWithinTheCycle) {
  sim::SimulatorOptions options;
  options.faults = GetParam().faults;
  sim::BackgroundSimulator simulator(options);
  app::HostSession session(setup_on(simulator, kTimeoutMs, 1));
  ASSERT_FALSE(session.open_line());
  CapturedStdout plugin_lines;
  const app::CycleReport report = session.poll_cycle();
  EXPECT_TRUE(report.completed) << app::describe(report.run.failure);
  EXPECT_EQ(report.run.exchanges, 48);
  EXPECT_EQ(plugin_lines.count("SPModbus get error"), 0);
  // The retry took the answer to its own request, never the late one: every block holds data.
  EXPECT_EQ(parse_view(session.view_text().value_or(""))["室内湿度"].asDouble(), 50.0);
}

INSTANTIATE_TEST_SUITE_P(Line, OneRetry, ::testing::ValuesIn(kRetried), CaseName());

TEST(LineFault, AFaultOnEveryAttemptFailsAfterTheRetries) {
  sim::SimulatorOptions options;
  options.faults.drop = 1;
  options.faults.address = kFaultAddress;
  sim::BackgroundSimulator simulator(options);
  app::HostSession session(setup_on(simulator, kTimeoutMs, 2));
  ASSERT_FALSE(session.open_line());
  CapturedStdout plugin_lines;
  const app::CycleReport report = session.poll_cycle();
  ASSERT_EQ(report.run.status, app::RunOutcome::Status::failed);
  EXPECT_EQ(report.run.failure.attempts, 3);
  EXPECT_EQ(plugin_lines.count("SPModbus get error"), 1);
}

TEST(LineFault, AnEchoThatDiffersIsAnAnswerForTheDeviceToJudge) {
  sim::SimulatorOptions options;
  options.faults.wrong_echo = 1;
  sim::BackgroundSimulator simulator(options);
  app::HostSession session(setup_on(simulator, kTimeoutMs, 0));
  ASSERT_FALSE(session.open_line());
  CapturedStdout plugin_lines;
  // Register 100 ← 7; the unit answers with 8.
  const app::CommandReport report = session.command(206, {100, 0, 7, 0});
  EXPECT_EQ(report.outcome, app::CommandOutcome::not_confirmed);
  EXPECT_EQ(report.run.status, app::RunOutcome::Status::answered);
  EXPECT_EQ(session.device().register_buffer[0], 8);
  EXPECT_EQ(plugin_lines.count("SPModbus get error"), 0);
  EXPECT_TRUE(session.poll_cycle().completed);
}

TEST(LineFault, AVanishedDeviceEndsTheCycleAndClosesThePort) {
  sim::BackgroundSimulator simulator({});
  app::HostSession session(setup_on(simulator, kTimeoutMs, 1));
  ASSERT_FALSE(session.open_line());
  ASSERT_TRUE(session.poll_cycle().completed);

  simulator.vanish();
  CapturedStdout plugin_lines;
  const app::CycleReport lost = session.poll_cycle();
  ASSERT_EQ(lost.run.status, app::RunOutcome::Status::failed);
  EXPECT_EQ(lost.run.failure.error.fault, app::LineFault::serial);
  EXPECT_EQ(lost.run.failure.step, 11);
  EXPECT_EQ(lost.run.failure.attempts, 1);  // a serial fault is not retried
  EXPECT_EQ(plugin_lines.count("SPModbus get error"), 1);
  EXPECT_FALSE(session.line().is_open());
}

TEST(LineFault, AClosedPortIsReopenedBeforeTheNextExchange) {
  sim::BackgroundSimulator simulator({});
  app::HostSession session(setup_on(simulator, kTimeoutMs, 0));
  ASSERT_FALSE(session.open_line());
  session.line().close();
  EXPECT_TRUE(session.poll_cycle().completed);
  EXPECT_TRUE(session.line().is_open());
}

}  // namespace
}  // namespace kv::test

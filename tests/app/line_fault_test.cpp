// Line faults, each against the simulator: what on_error, the cycle and the next request see.
#include <optional>
#include <string>

#include "tests/app/app_fixture.h"

namespace kv::test {
namespace {

using ::kv::test::PrintTo;  // found for the cases declared here

// Faults hit the read of registers 700..707, step 23 of the cycle, or the write of register
// 100. The timeout is short so that the faults elapse quickly, yet long beside a sound
// exchange on a loaded machine; a late answer comes between one and two timeouts late.
constexpr int kTimeoutMs = 800;
// With the 800 ms timeout, an answer delayed by 1200 ms arrives 400 ms after its attempt was given
// up. It can therefore turn up while a retry or the next cycle is already waiting for something
// else, which is the mix-up these tests look for. Change the two values together.
constexpr int kLateMs = 1200;
constexpr int kFaultAddress = 700;
// The cycle's first exchange is step 11, as the vanished-device test below shows, so steps 11 to
// 22 are done before a fault here.
constexpr int kFaultStep = 23;
constexpr unsigned char kWrittenRegister = 100;

// Chooses the request that meets the fault: a whole poll cycle, or a single register write sent as
// a command.
enum class Exercise { cycle_read, register_write };

// One row of the fault table. `seen` also decides how the run is judged: with a value the run must
// have failed with that fault, without one it must count as answered.
struct LineFaultCase {
  const char* name;
  sim::FaultOptions faults;
  Exercise on;
  std::optional<app::LineFault> seen;  // nothing: an answer for the device to judge
  // For a failed run this need only occur within the error text, so a row may give just a part of
  // it. For the write it must equal the whole outcome text.
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// raw bytes instead of its name.
void PrintTo(const LineFaultCase& c, std::ostream* out) {
  *out << c.name;
}

// Every answer to the first request that names kFaultAddress has the fault of `share`.
sim::FaultOptions once(double sim::FaultOptions::*share, int exception_code = 4) {
  sim::FaultOptions faults;
  faults.*share = 1;
  faults.exception_code = exception_code;
  faults.address = kFaultAddress;
  // The fault is spent after one answer, so a retry or the following cycle gets a sound one.
  // Without the limit the second poll would fail at the same step.
  faults.limit = 1;
  return faults;
}

// Built by hand because a delay is a time in milliseconds, not a share that `once` could set to 1.
sim::FaultOptions late() {
  sim::FaultOptions faults;
  faults.delay_ms = kLateMs;
  faults.address = kFaultAddress;
  faults.limit = 1;
  return faults;
}

sim::FaultOptions drop() {
  return once(&sim::FaultOptions::drop);
}
sim::FaultOptions corrupt() {
  return once(&sim::FaultOptions::corrupt);
}
sim::FaultOptions wrong_slave() {
  return once(&sim::FaultOptions::wrong_slave);
}
sim::FaultOptions short_frame() {
  return once(&sim::FaultOptions::short_frame);
}
sim::FaultOptions exception(int code) {
  return once(&sim::FaultOptions::exception, code);
}
sim::FaultOptions wrong_echo() {
  sim::FaultOptions faults = once(&sim::FaultOptions::wrong_echo);
  // Replaces the 700 set by `once`: the command writes register 100, so a fault tied to 700 would
  // not meet it.
  faults.address = kWrittenRegister;
  return faults;
}

constexpr Exercise kRead = Exercise::cycle_read;
constexpr Exercise kWrite = Exercise::register_write;

// clang-format off
const LineFaultCase kLineFaults[] = {
  {"no_answer",      drop(),         kRead,  app::LineFault::timeout,    "no complete answer within 800 ms"},
  {"late_answer",    late(),         kRead,  app::LineFault::timeout,    "no complete answer within 800 ms"},
  {"bad_crc",        corrupt(),      kRead,  app::LineFault::bad_crc,    "bad CRC"},
  {"another_slave",  wrong_slave(),  kRead,  app::LineFault::bad_answer, "another slave address"},
  {"short_frame",    short_frame(),  kRead,  app::LineFault::timeout,    "no complete answer"},
  {"exception_1",    exception(1),   kRead,  app::LineFault::exception,  "exception 1 (illegal function)"},
  {"exception_2",    exception(2),   kRead,  app::LineFault::exception,  "exception 2 (illegal data address)"},
  {"exception_3",    exception(3),   kRead,  app::LineFault::exception,  "exception 3 (illegal data value)"},
  {"exception_4",    exception(4),   kRead,  app::LineFault::exception,  "exception 4 (server device failure)"},
  {"exception_5",    exception(5),   kRead,  app::LineFault::exception,  "exception 5 (acknowledge)"},
  {"exception_6",    exception(6),   kRead,  app::LineFault::exception,  "exception 6 (server device busy)"},
  {"exception_7",    exception(7),   kRead,  app::LineFault::exception,  "exception 7 (negative acknowledge)"},
  {"exception_8",    exception(8),   kRead,  app::LineFault::exception,  "exception 8 (memory parity error)"},
  {"exception_10",   exception(10),  kRead,  app::LineFault::exception,  "exception 10 (gateway path unavailable)"},
  {"exception_11",   exception(11),  kRead,  app::LineFault::exception,  "exception 11 (gateway target device failed to respond)"},
  {"echo_differs",   wrong_echo(),   kWrite, std::nullopt,               "not confirmed"},
};
// clang-format on

// A fault ends the exchange through on_error, without publication; an echo that differs is an
// answer. Either way the next cycle starts afresh and every request of it gets its own answer.
void expect_fault_reaches_the_device(const LineFaultCase& fault, sim::Transport transport) {
  sim::SimulatorOptions options;
  options.faults = fault.faults;
  // Declared before the session and so destroyed after it: the simulator outlives the host's end
  // of the line.
  sim::BackgroundSimulator simulator(options, transport);
  // The last argument is the number of retries. With 0 the single fault ends the exchange, which
  // is why one attempt is expected below.
  app::HostSession session(setup_over(transport, simulator, kTimeoutMs, 0));
  ASSERT_FALSE(session.open_line());

  // Starts once the line is open, so the counts below concern the faulted run and not the opening.
  CapturedStdout plugin_lines;
  app::RunOutcome run;
  if (fault.on == kRead) {
    const app::CycleReport cycle = session.poll_cycle();
    EXPECT_FALSE(cycle.completed);
    run = cycle.run;
    EXPECT_EQ(run.failure.step, kFaultStep);
    EXPECT_EQ(run.failure.request, "holding registers 700..707");
    // 23 - 11 = 12: the exchanges of steps 11 to 22 count, the failed one does not.
    EXPECT_EQ(run.exchanges, kFaultStep - 11);
  } else {
    const app::CommandReport command = session.command(206, {kWrittenRegister, 0, 7, 0});
    EXPECT_EQ(std::string(app::outcome_text(command.outcome)), fault.reason);
    run = command.run;
  }
  if (fault.seen) {
    // Stops here if the run did not fail, since the failure details checked next would mean
    // nothing.
    ASSERT_EQ(run.status, app::RunOutcome::Status::failed);
    EXPECT_EQ(run.failure.error.fault, *fault.seen);
    EXPECT_NE(run.failure.error.text.find(fault.reason), std::string::npos)
        << run.failure.error.text;
    EXPECT_EQ(run.failure.attempts, 1);
    EXPECT_EQ(plugin_lines.count("SPModbus get error"), 1);
  } else {
    // The differing echo arrived as a proper answer, so the line reports no failure; only the
    // command's outcome tells that the write did not take.
    EXPECT_EQ(run.status, app::RunOutcome::Status::answered);
    EXPECT_EQ(plugin_lines.count("SPModbus get error"), 0);
  }
  EXPECT_EQ(plugin_lines.count("rvSize is 0"), 0);
  // Checked before the next poll, so that the single publication expected further down can only
  // come from the sound cycle.
  EXPECT_EQ(session.services().publications(), 0u);

  // Uses the same session on purpose: whatever the fault left on the line, such as a late answer
  // or half a frame, must not be taken for the answer to a new request.
  const app::CycleReport next = session.poll_cycle();
  ASSERT_TRUE(next.completed) << app::describe(next.run.failure);
  EXPECT_EQ(next.run.exchanges, 48);
  EXPECT_EQ(session.services().publications(), 1u);
  EXPECT_EQ(parse_view(session.view_text().value_or(""))["室内温度"].asDouble(), 23.5);
}

// Empty, but a type of its own: the same table runs under two suites that differ only in the
// transport.
class LineFaults : public ::testing::TestWithParam<LineFaultCase> {};

TEST_P(LineFaults, ReachTheDeviceAsTheyShouldAndTheNextCycleCompletes) {
  expect_fault_reaches_the_device(GetParam(), sim::Transport::pty);
}

INSTANTIATE_TEST_SUITE_P(Line, LineFaults, ::testing::ValuesIn(kLineFaults), CaseName());

// The same faults through a transparent serial server: RTU frames over a TCP connection.
class RtuOverTcpFaults : public ::testing::TestWithParam<LineFaultCase> {};

TEST_P(RtuOverTcpFaults, ReachTheDeviceAsTheyShouldAndTheNextCycleCompletes) {
  expect_fault_reaches_the_device(GetParam(), sim::Transport::rtu_over_tcp);
}

INSTANTIATE_TEST_SUITE_P(Line, RtuOverTcpFaults, ::testing::ValuesIn(kLineFaults), CaseName());

struct RetryCase {
  const char* name;
  sim::FaultOptions faults;
};

void PrintTo(const RetryCase& c, std::ostream* out) {
  *out << c.name;
}

// Faults that a second attempt can cure. Exceptions have no place here: the metrics tests expect a
// single attempt for them even when retries are allowed.
const RetryCase kRetried[] = {
    {"no_answer", drop()}, {"late_answer", late()}, {"bad_crc", corrupt()}};

class OneRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(OneRetry, RecoversASingleFaultWithinTheCycle) {
  sim::SimulatorOptions options;
  options.faults = GetParam().faults;
  sim::BackgroundSimulator simulator(options);
  // One retry is just enough: the fault is limited to one answer, so the first attempt meets it
  // and the second does not.
  app::HostSession session(setup_on(simulator, kTimeoutMs, 1));
  ASSERT_FALSE(session.open_line());
  CapturedStdout plugin_lines;
  const app::CycleReport report = session.poll_cycle();
  EXPECT_TRUE(report.completed) << app::describe(report.run.failure);
  // The same 48 as in a cycle without faults: the attempt that failed is not counted as an
  // exchange.
  EXPECT_EQ(report.run.exchanges, 48);
  EXPECT_EQ(plugin_lines.count("SPModbus get error"), 0);
  // The retry took the answer to its own request, never the late one: every block holds data.
  EXPECT_EQ(parse_view(session.view_text().value_or(""))["室内湿度"].asDouble(), 50.0);
}

INSTANTIATE_TEST_SUITE_P(Line, OneRetry, ::testing::ValuesIn(kRetried), CaseName());

TEST(LineFault, AFaultOnEveryAttemptFailsAfterTheRetries) {
  sim::SimulatorOptions options;
  // Unlike in `once`, no limit is set, so the retries lose their answers too. The test waits out
  // three timeouts, about 2.4 s.
  options.faults.drop = 1;
  options.faults.address = kFaultAddress;
  sim::BackgroundSimulator simulator(options);
  app::HostSession session(setup_on(simulator, kTimeoutMs, 2));
  ASSERT_FALSE(session.open_line());
  CapturedStdout plugin_lines;
  const app::CycleReport report = session.poll_cycle();
  ASSERT_EQ(report.run.status, app::RunOutcome::Status::failed);
  // The first attempt and two retries. The plug-in still prints its error once, for the exchange
  // as a whole and not for each attempt.
  EXPECT_EQ(report.run.failure.attempts, 3);
  EXPECT_EQ(plugin_lines.count("SPModbus get error"), 1);
}

TEST(LineFault, AVanishedDeviceEndsTheCycleAndClosesThePort) {
  sim::BackgroundSimulator simulator({});
  app::HostSession session(setup_on(simulator, kTimeoutMs, 1));
  ASSERT_FALSE(session.open_line());
  // A complete cycle first shows that the line worked, so the failure after it comes from the loss
  // of the device.
  ASSERT_TRUE(session.poll_cycle().completed);

  simulator.vanish();
  CapturedStdout plugin_lines;
  const app::CycleReport lost = session.poll_cycle();
  ASSERT_EQ(lost.run.status, app::RunOutcome::Status::failed);
  EXPECT_EQ(lost.run.failure.error.fault, app::LineFault::serial);
  // The very first exchange of the cycle meets the loss, and the cycle ends there instead of
  // trying the remaining steps.
  EXPECT_EQ(lost.run.failure.step, 11);
  EXPECT_EQ(lost.run.failure.attempts, 1);  // a serial fault is not retried
  EXPECT_EQ(plugin_lines.count("SPModbus get error"), 1);
  EXPECT_FALSE(session.line().is_open());
}

TEST(LineFault, AClosedPortIsReopenedBeforeTheNextExchange) {
  sim::BackgroundSimulator simulator({});
  // Without retries the poll passes only if the port is reopened before the first attempt; a retry
  // cannot hide a failed one.
  app::HostSession session(setup_on(simulator, kTimeoutMs, 0));
  ASSERT_FALSE(session.open_line());
  session.line().close();
  EXPECT_TRUE(session.poll_cycle().completed);
  EXPECT_TRUE(session.line().is_open());
}

}  // namespace
}  // namespace kv::test

// A stop while a command waits for the unit's answer is said: one line naming the command and
// that the stop abandoned it, whether the command came on the command line or to a poller.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim/background_simulator.h"
#include "tests/app/app_fixture.h"
#include "tests/support/host/process.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kEndTimeout = 20s;
// Time enough for a kvhost started now (under an emulator too) to be waiting for the unit's
// answer, which takes four times as long at least: the response timeout, the quiet time
// after it, the retry.
constexpr auto kIntoTheCommand = 3s;
// Writes to this register (no block of the polling chain holds it) are never answered.
constexpr const char* kUnansweredRegister = "60000";
const char* const kAbandoned =
    "command 206 (register 60000 5) abandoned by the stop before the unit answered";

int count_lines_with(const std::string& text, const std::string& part) {
  int found = 0;
  for (const std::string& line : lines_of(text)) found += line.find(part) != std::string::npos;
  return found;
}

sim::SimulatorOptions unanswered_writes() {
  sim::SimulatorOptions options;
  options.faults.drop = 1;
  options.faults.address = 60000;
  return options;
}

TEST(StopDuringACommand, OnTheCommandLineIsSaid) {
  sim::BackgroundSimulator simulator(unanswered_writes());
  Process command(with_plugin({"command", "--port", simulator.port(), "--timeout-ms", "10000",
                               "register", kUnansweredRegister, "5"}));
  std::this_thread::sleep_for(kIntoTheCommand);
  command.send_signal(SIGTERM);
  const ProcessResult result = command.wait(kEndTimeout);
  EXPECT_EQ(count_lines_with(result.err, kAbandoned), 1) << result.err;
  EXPECT_EQ(count_lines_with(result.err, "sent no request"), 0) << result.err;
}

TEST(StopDuringACommand, InAPollerIsSaid) {
  sim::BackgroundSimulator simulator(unanswered_writes());
  char folder[] = "/tmp/kvhost-stopped-command-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string socket_path = std::string(folder) + "/poller.sock";
  Process poll(with_plugin({"poll", "--port", simulator.port(), "--interval", "0.2", "--timeout-ms",
                            "4000", "--format", "ndjson", "--control", socket_path}));
  ASSERT_TRUE(poll.read_line(kStartTimeout)) << "a first record";
  Process command(
      kvhost({"command", "--control", socket_path, "register", kUnansweredRegister, "5"}));
  // The poller takes the command between two exchanges, within moments.
  std::this_thread::sleep_for(kIntoTheCommand);
  poll.send_signal(SIGTERM);
  const ProcessResult result = poll.wait(kEndTimeout);
  const std::string said =
      std::string(kAbandoned) + "; whether it took it is not known (through " + socket_path + ")";
  EXPECT_EQ(count_lines_with(result.err, said), 1) << result.err;
  command.wait(kEndTimeout);
  rmdir(folder);
}

}  // namespace
}  // namespace kv::test

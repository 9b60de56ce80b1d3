// kvhost stops within moments of SIGINT or SIGTERM, whatever it is waiting for, and a line
// that goes is reopened with growing pauses, said once when it goes and once when it is back.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/app/app_fixture.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

constexpr int kLongTimeoutMs = 5000;
// Far below the 9 s a stop once took here, with room for a loaded machine.
constexpr auto kPromptStop = 3s;

struct Folder : TemporaryFolder {
  Folder() : TemporaryFolder("kvhost-stop") {}
  std::string add(const std::string& name) const { return *this / name; }
};

int count_lines_with(const std::string& text, const std::string& part) {
  int found = 0;
  for (const std::string& line : lines_of(text)) found += line.find(part) != std::string::npos;
  return found;
}

std::vector<std::string> poll_arguments(const std::string& port, std::vector<std::string> more) {
  std::vector<std::string> arguments{"poll", "--plugin", kPluginPath, "--port", port};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return kvhost(arguments);
}

struct StopCase {
  const char* name;
  int signal;
  std::chrono::milliseconds after;  // after the resumed view, while cycle 1 waits
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

// With no answer ever, cycle 1 waits 5 s for the first answer, then settles for 5 s more.
const StopCase kStops[] = {
    {"sigint_while_waiting_for_an_answer", SIGINT, 1000ms},
    {"sigterm_while_settling", SIGTERM, 6000ms},
};

class Stop : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stop, EndsTheRunCleanlyWithinMomentsWhateverTheTimeout) {
  sim::SimulatorOptions silent;
  silent.faults.drop = 1;
  sim::BackgroundSimulator simulator(silent);
  Folder resume;
  std::ofstream(resume.add("0000000001-20200101T000000.rec"), std::ios::binary)
      << std::string(657, '\0');
  Process poll(
      poll_arguments(simulator.port(), {"--timeout-ms", std::to_string(kLongTimeoutMs), "--retries",
                                        "1", "--interval", "0", "--resume", resume.path}));
  ASSERT_TRUE(poll.read_line(20s)) << "the resumed view comes before cycle 1";
  std::this_thread::sleep_for(GetParam().after);

  const auto signalled = std::chrono::steady_clock::now();
  poll.send_signal(GetParam().signal);
  const ProcessResult result = poll.wait(20s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_LT(took, kPromptStop);
  EXPECT_EQ(count_lines_with(result.err, "cycle 1 interrupted"), 1) << result.err;
  EXPECT_EQ(count_lines_with(result.err, "failed"), 0) << result.err;
  EXPECT_EQ(count_lines_with(result.err, "SPModbus get error"), 0) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Poll, Stop, ::testing::ValuesIn(kStops), CaseName());

// The port is a link to the simulator's pseudo-terminal, so that a new simulator can stand in
// for the one that went.
TEST(LineGone, IsReopenedWithGrowingPausesAndSaidOnceEachWay) {
  Folder folder;
  const std::string port = folder.add("port");
  auto first = std::make_unique<sim::BackgroundSimulator>(sim::SimulatorOptions{});
  ASSERT_EQ(symlink(first->port().c_str(), port.c_str()), 0);
  Process poll(poll_arguments(port, {"--timeout-ms", "1000", "--interval", "0"}));
  ASSERT_TRUE(poll.read_line(20s)) << "a first view";

  // The link leaves the pseudo-terminal before it goes: its number is soon another test's.
  const std::string nowhere = folder.add("nowhere");
  ASSERT_EQ(symlink((folder.path + "/no-such-port").c_str(), nowhere.c_str()), 0);
  ASSERT_EQ(rename(nowhere.c_str(), port.c_str()), 0);
  first->vanish();
  std::this_thread::sleep_for(1500ms);
  // The views of the first simulator are all there by now; none comes while the port is gone.
  while (poll.read_line(200ms)) {
  }
  sim::BackgroundSimulator second({});
  const std::string next = folder.add("next");
  ASSERT_EQ(symlink(second.port().c_str(), next.c_str()), 0);
  ASSERT_EQ(rename(next.c_str(), port.c_str()), 0);
  EXPECT_TRUE(poll.read_line(30s)) << "a view once the port is back";

  poll.send_signal(SIGTERM);
  const ProcessResult result = poll.wait(20s);
  EXPECT_EQ(result.status, 0) << "a stop is a success, also after cycles failed";
  EXPECT_EQ(
      count_lines_with(as_kvhost_lines(result.err), "kvhost: serial line " + port + " is gone"), 1)
      << result.err;
  EXPECT_EQ(
      count_lines_with(as_kvhost_lines(result.err), "kvhost: serial line " + port + " is back"), 1)
      << result.err;
  // 0.1 + 0.2 + 0.4 + 0.8 s of pauses fit the 1.5 s: a few failed cycles, not thousands.
  const int failed = count_lines_with(result.err, " failed at ");
  EXPECT_GE(failed, 1) << result.err;
  EXPECT_LE(failed, 8) << result.err;
  second.stop();
  EXPECT_GT(second.requests(), 0);
}

}  // namespace
}  // namespace kv::test

// kvhost as a user without privileges runs it, as the service does: the serial port is given
// back at every end of a run, so that the next run of any user takes it, and the control
// client believes only a server that nobody else could have put in the poller's place. The
// other user comes from setpriv: these tests need root to start it and are skipped without.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/app/app_fixture.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunTimeout = 60s;

#define SKIP_UNLESS_ROOT()                                      \
  if (geteuid() != 0) {                                         \
    GTEST_SKIP() << "needs root to run kvhost as another user"; \
  }

// The simulator's pseudo-terminal, handed to kNobody as an operator hands a port to the
// service's user (the dialout group).
struct NobodysPort : SimulatorProcess {
  explicit NobodysPort(const std::vector<std::string>& options = {}) : SimulatorProcess(options) {
    handed = !port.empty() && chown(port.c_str(), kNobody, kNobody) == 0;
  }
  bool handed = false;
};

std::vector<std::string> poll_as_nobody(const std::string& port, std::vector<std::string> more) {
  std::vector<std::string> arguments{"poll", "--port", port};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return as_nobody(with_plugin(arguments));
}

struct RunCase {
  const char* name;
  std::vector<std::string> simulator;
  std::vector<std::string> poll;
  int status;  // of each run
};

void PrintTo(const RunCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const RunCase kRuns[] = {
  {"completed", {},                {"--cycles", "1", "--timeout-ms", "1000"},                  0},
  {"failed",    {"--silent", "1"}, {"--cycles", "1", "--timeout-ms", "200", "--retries", "0"}, 1},
};
// clang-format on

class PortGivenBack : public ::testing::TestWithParam<RunCase> {};

TEST_P(PortGivenBack, ARunOfAnUnprivilegedUserLeavesThePortToTheNext) {
  SKIP_UNLESS_ROOT();
  NobodysPort port(GetParam().simulator);
  ASSERT_TRUE(port.handed) << port.port;
  for (int run_number = 1; run_number <= 3; ++run_number) {
    const ProcessResult result = run(poll_as_nobody(port.port, GetParam().poll), kRunTimeout);
    EXPECT_EQ(result.status, GetParam().status) << "run " << run_number << ": " << result.err;
    EXPECT_EQ(result.err.find("in use"), std::string::npos) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Unprivileged, PortGivenBack, ::testing::ValuesIn(kRuns), CaseName());

TEST(PortGivenBack, ASecondKvhostIsRefusedWhileTheFirstRunsAndTakesThePortOnceItStopped) {
  SKIP_UNLESS_ROOT();
  NobodysPort port;
  ASSERT_TRUE(port.handed) << port.port;
  Process first(poll_as_nobody(port.port, {"--interval", "0.2", "--timeout-ms", "3000"}));
  ASSERT_TRUE(first.read_line(kStartTimeout)) << "a first view";
  const ProcessResult second =
      run(poll_as_nobody(port.port, {"--cycles", "1", "--timeout-ms", "3000"}), kRunTimeout);
  EXPECT_EQ(second.status, 2) << second.err;
  const std::vector<std::string> lines = lines_of(second.err);
  ASSERT_EQ(lines.size(), 1u) << second.err;
  EXPECT_NE(lines[0].find("serial port " + port.port + " is in use by "), std::string::npos)
      << lines[0];

  first.send_signal(SIGTERM);
  EXPECT_EQ(first.wait(kRunTimeout).status, 0);
  const ProcessResult after =
      run(poll_as_nobody(port.port, {"--cycles", "1", "--timeout-ms", "3000"}), kRunTimeout);
  EXPECT_EQ(after.status, 0) << after.err;
}

// Where the control socket lies and who serves it.
struct ServerCase {
  const char* name;
  mode_t outer_mode;       // of the folder that holds the socket's folder
  mode_t folder_mode;      // of the socket's folder
  bool folder_of_nobody;   // the socket's folder belongs to kNobody (else to root)
  bool served_by_nobody;   // the server runs as kNobody (else as root)
  bool through_open_link;  // the path given is a link in a sound folder to the socket
  const char* refusal;     // what the one line says; nullptr: the answer is believed
};

void PrintTo(const ServerCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const ServerCase kServers[] = {
  // Anyone may put a socket into a folder like /tmp: only root's is believed there.
  {"sticky_folder_served_by_another", 0755, 01777, false, true,  false, "served by user 65534"},
  {"folder_open_to_others",           0755, 0777,  false, false, false, "others than its owner may write to the folder"},
  {"folder_inside_an_open_folder",    0777, 0755,  true,  true,  false, "others than its owner may write to the folder"},
  {"link_into_a_sticky_folder",       0755, 01777, false, true,  true,  "served by user 65534"},
  // Another user's poller in a folder of its own, as the service's user has.
  {"server_owns_its_folder",          0755, 0755,  true,  true,  false, nullptr},
};
// clang-format on

class ControlServer : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ControlServer, IsBelievedOnlyWhereNobodyElseCouldHavePutIt) {
  SKIP_UNLESS_ROOT();
  const ServerCase& c = GetParam();
  TemporaryFolder root("kvhost-trust");
  const std::string outer = root / "outer";
  const std::string folder = outer + "/control";
  ASSERT_EQ(chmod(root.path.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(outer.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(outer.c_str(), c.outer_mode), 0);
  ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
  if (c.folder_of_nobody) {
    ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
  }
  const std::string socket_path = folder + "/poller.sock";
  std::string given = socket_path;
  if (c.through_open_link) {
    given = root / "poller.sock";
    ASSERT_EQ(symlink(socket_path.c_str(), given.c_str()), 0);
  }
  PretendPoller server(socket_path, c.served_by_nobody);
  ASSERT_TRUE(server.listening) << server.failure;

  const ProcessResult result = run(kvhost({"command", "--control", given, "on"}), kRunTimeout);
  const std::vector<std::string> requests = server.stop();
  if (c.refusal == nullptr) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "confirmed\n");
    EXPECT_EQ(requests.size(), 1u);
    return;
  }
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_EQ(result.out, "") << "no outcome of a server that is not believed";
  const std::vector<std::string> lines = lines_of(result.err);
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_EQ(lines[0].rfind("kvhost: control socket " + given + ": ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(c.refusal), std::string::npos) << lines[0];
  EXPECT_TRUE(requests.empty()) << "the request is not sent to it";
}

INSTANTIATE_TEST_SUITE_P(Client, ControlServer, ::testing::ValuesIn(kServers), CaseName());

}  // namespace
}  // namespace kv::test

// A line that is not there when poll starts is an outage, not a setup error: poll says so once,
// opens it with growing pauses and polls once it comes. A gateway that takes the connection
// and closes it at once is not back: its reconnections slow down the same way.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "sim/background_simulator.h"
#include "tests/app/app_fixture.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kRecordTimeout = 30s;
constexpr auto kEndTimeout = 20s;

int count_lines_with(const std::string& text, const std::string& part) {
  int found = 0;
  for (const std::string& line : lines_of(text)) found += line.find(part) != std::string::npos;
  return found;
}

// A socket bound to a free port of 127.0.0.1, nobody listening: connections are refused.
// close_at_once() listens, and every connection is then taken and closed at once on a thread of
// its own, as a gateway does that is up but cannot serve.
class Listener {
 public:
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback port";
      return;
    }
    bound_port = ntohs(address.sin_port);
  }
  ~Listener() {
    stopping = true;
    if (worker.joinable()) worker.join();
    if (fd >= 0) ::close(fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return bound_port; }
  void close_at_once() {
    ASSERT_EQ(::listen(fd, 16), 0);
    worker = std::thread([this] {
      while (!stopping) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++taken;
        ::close(client);
      }
    });
  }
  int connections() const { return taken; }

 private:
  int fd = -1;
  int bound_port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> taken{0};
  std::thread worker;
};

struct GatewayCase {
  const char* name;
  const char* poll_option;
  const char* simulate_option;
  const char* line_name;
};

const GatewayCase kGateways[] = {
    {"modbus_tcp", "--tcp", "--tcp", "Modbus TCP gateway"},
    {"rtu_over_tcp", "--rtu-over-tcp", "--rtu-over-tcp", "RTU-over-TCP gateway"},
};

void PrintTo(const GatewayCase& c, std::ostream* out) {
  *out << c.name;
}

class GatewayAtStart : public ::testing::TestWithParam<GatewayCase> {};

TEST_P(GatewayAtStart, NotUpYetIsWaitedForThenPolled) {
  // The port is free until the simulator takes it: the listener's socket is closed first.
  int port = 0;
  {
    const Listener free_port;
    port = free_port.port();
  }
  ASSERT_GT(port, 0);
  const std::string gateway = "127.0.0.1:" + std::to_string(port);
  Process poll(with_plugin({"poll", GetParam().poll_option, gateway, "--interval", "0.2",
                            "--timeout-ms", "500", "--format", "ndjson"}));
  // Still running, saying it waits, well after a setup error would have ended it.
  EXPECT_FALSE(poll.read_line(1500ms)) << "no record without a gateway";
  Process simulator(kvhost({"simulate", GetParam().simulate_option, gateway}));
  ASSERT_TRUE(simulator.read_line(kStartTimeout)) << "the simulator listens";
  const std::optional<std::string> record = poll.read_line(kRecordTimeout);
  ASSERT_TRUE(record) << "a record once the gateway is up";
  EXPECT_NE(json_of(*record)["slave"], Json::Value());

  poll.send_signal(SIGTERM);
  const ProcessResult result = poll.wait(kEndTimeout);
  EXPECT_NE(result.status, 2) << result.err;
  const std::string name = std::string(GetParam().line_name) + " " + gateway;
  EXPECT_EQ(count_lines_with(result.err, name + " is not there yet"), 1) << result.err;
  EXPECT_EQ(count_lines_with(result.err, name + " is there now"), 1) << result.err;
  EXPECT_EQ(count_lines_with(result.err, " is gone"), 0) << result.err;
  simulator.send_signal(SIGTERM);
  EXPECT_EQ(simulator.wait(kEndTimeout).status, 0);
}

// Three units on a gateway that is not up: the pause before each attempt is waited for once a
// round, not once per unit, so that the units are said to be offline after three rounds within
// moments (waiting per unit, the third round alone would take 30 s).
TEST_P(GatewayAtStart, ASiteWaitsOnePauseARound) {
  int port = 0;
  {
    const Listener free_port;
    port = free_port.port();
  }
  const std::string gateway = "127.0.0.1:" + std::to_string(port);
  const ProcessResult result =
      run(with_plugin({"poll", GetParam().poll_option, gateway, "--slave", "1,2,3", "--cycles", "8",
                       "--interval", "0.2", "--timeout-ms", "500", "--format", "none"}),
          40s);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(count_lines_with(result.err, " is not there yet"), 1) << result.err;
  for (const char* unit : {"slave-1", "slave-2", "slave-3"}) {
    EXPECT_EQ(count_lines_with(result.err, std::string("unit ") + unit + " (slave "), 1)
        << unit << "\n"
        << result.err;
  }
  EXPECT_EQ(count_lines_with(result.err, "round 3: 0 of 3 units in "), 1) << result.err;
  EXPECT_EQ(count_lines_with(result.err, "round 8: 0 of 3 units in "), 1) << result.err;
}

// Over 6 s, pauses of 0.1, 0.2, 0.4, 0.8, 1.6 and 3.2 s leave room for about 6 connections;
// reconnecting after every failed round (a round every 0.1 s here) would make some 60.
TEST_P(GatewayAtStart, AcceptingAndClosingIsReconnectedWithGrowingPauses) {
  Listener gateway;
  gateway.close_at_once();
  const std::string address = "127.0.0.1:" + std::to_string(gateway.port());
  Process poll(with_plugin({"poll", GetParam().poll_option, address, "--interval", "0.1",
                            "--timeout-ms", "500", "--format", "none"}));
  std::this_thread::sleep_for(6s);
  poll.send_signal(SIGTERM);
  const ProcessResult result = poll.wait(kEndTimeout);
  const int connections = gateway.connections();
  EXPECT_GE(connections, 2) << result.err;
  EXPECT_LE(connections, 9) << result.err;
  const std::string name = std::string(GetParam().line_name) + " " + address;
  EXPECT_EQ(count_lines_with(result.err, name + " is gone"), 1) << result.err;
  EXPECT_EQ(count_lines_with(result.err, " is back"), 0) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Poll, GatewayAtStart, ::testing::ValuesIn(kGateways), CaseName());

// The port is a link that points nowhere until a simulator's pseudo-terminal stands behind it,
// as a USB adapter's device appears when it is plugged in.
TEST(SerialPortAtStart, NotPresentYetIsWaitedForThenPolled) {
  const TemporaryFolder folder("kvhost-line-at-start");
  const std::string port = folder / "ttyUSB0";
  ASSERT_EQ(symlink((folder / "not-plugged-in").c_str(), port.c_str()), 0);
  Process poll(with_plugin({"poll", "--port", port, "--interval", "0.2", "--timeout-ms", "500"}));
  EXPECT_FALSE(poll.read_line(1500ms)) << "no view without a port";

  sim::BackgroundSimulator simulator({});
  const std::string next = folder / "next";
  ASSERT_EQ(symlink(simulator.port().c_str(), next.c_str()), 0);
  ASSERT_EQ(rename(next.c_str(), port.c_str()), 0);
  const std::optional<std::string> view = poll.read_line(kRecordTimeout);
  ASSERT_TRUE(view) << "a view once the port is there";
  parse_view(*view);

  poll.send_signal(SIGTERM);
  const ProcessResult result = poll.wait(kEndTimeout);
  EXPECT_NE(result.status, 2) << result.err;
  EXPECT_EQ(count_lines_with(result.err, "serial line " + port + " is not there yet"), 1)
      << result.err;
  EXPECT_EQ(count_lines_with(result.err, "serial line " + port + " is there now"), 1) << result.err;
  simulator.stop();
  EXPECT_GT(simulator.requests(), 0);
}

// What a person must mend still ends the start with exit 2: a port that is no terminal.
TEST(SerialPortAtStart, ANonTerminalIsASetupError) {
  const TemporaryFolder folder("kvhost-line-at-start");
  const std::string port = folder / "plain-file";
  std::FILE* file = std::fopen(port.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  const ProcessResult result =
      run(with_plugin({"poll", "--port", port, "--cycles", "1", "--timeout-ms", "500"}), 30s);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_EQ(count_lines_with(result.err, "not there"), 0) << result.err;
}

}  // namespace
}  // namespace kv::test

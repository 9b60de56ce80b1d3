// Peers that hold the line: a gateway that drips its answer a byte at a time, and one whose
// listen queue is full. The exchange ends within its timeout, the connect at a stop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/line/modbus_line.h"
#include "tests/app/app_fixture.h"
#include "tests/support/host/loopback.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 1000;
constexpr auto kDripPause = 400ms;
// The answer to holding registers 0..9: slave, function, byte count, 20 bytes, CRC.
constexpr std::size_t kAnswerBytes = 25;
// Well past the timeout for a loaded machine, well short of the 10 s the drip would take.
constexpr auto kBound = 4s;

// A loopback listener on a free port; `backlog` connections may wait unaccepted.
struct Listener {
  explicit Listener(int backlog) {
    fd = loopback_listener(backlog, port);
    EXPECT_GE(fd, 0) << "no loopback port";
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::string gateway() const { return "127.0.0.1:" + std::to_string(port); }

  int fd = -1;
  int port = 0;
};

app::LineSettings gateway_line(app::LineKind kind, const std::string& gateway, int timeout_ms) {
  app::LineSettings line;
  line.kind = kind;
  line.gateway = gateway;
  line.timeout_ms = timeout_ms;
  return line;
}

struct PeerCase {
  const char* name;
  app::LineKind kind;
};

void PrintTo(const PeerCase& c, std::ostream* out) {
  *out << c.name;
}

const PeerCase kGateways[] = {{"rtu_over_tcp", app::LineKind::rtu_over_tcp},
                              {"modbus_tcp", app::LineKind::modbus_tcp}};

class BoundedPeer : public ::testing::TestWithParam<PeerCase> {};

// The gateway takes the request and then sends one byte every 0.4 s: a frame of the length the
// request asks for, which the line never sees whole in time.
TEST_P(BoundedPeer, ADrippedAnswerEndsWithinTheTimeout) {
  Listener listener(4);
  std::atomic<bool> done{false};
  std::thread gateway([&] {
    pollfd waiting{listener.fd, POLLIN, 0};
    if (poll(&waiting, 1, 10000) != 1) return;
    const int peer = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    unsigned char request[64];
    if (peer < 0 || ::read(peer, request, sizeof request) <= 0) return;
    // Modbus TCP: the request's own header first, so that the frame is the awaited one.
    unsigned char header[6] = {request[0], request[1], 0, 0, 0, 23};
    if (GetParam().kind == app::LineKind::modbus_tcp && ::write(peer, header, 6) != 6) return;
    unsigned char byte = 1;
    for (std::size_t sent = 0; sent < kAnswerBytes && !done; ++sent) {
      if (::write(peer, &byte, 1) != 1) break;
      byte = sent == 0 ? 3 : sent == 1 ? 20 : 0;
      std::this_thread::sleep_for(kDripPause);
    }
    ::close(peer);
  });

  app::ModbusLine line(gateway_line(GetParam().kind, listener.gateway(), kTimeoutMs));
  ASSERT_FALSE(line.open());
  app::AnswerData answer;
  const Clock::time_point start = Clock::now();
  const std::optional<app::LineError> error =
      line.exchange({ModbusRequestKind::read_registers, 0, 10, 0, {}}, answer);
  const auto took = Clock::now() - start;
  done = true;
  gateway.join();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->fault, app::LineFault::timeout) << error->text;
  EXPECT_GE(took, std::chrono::milliseconds(kTimeoutMs));
  EXPECT_LT(took, kBound);
}

// Nobody accepts and the queue is full: the connect would wait its whole timeout (here 30 s);
// a stop ends it within moments.
TEST_P(BoundedPeer, AConnectToAFullListenQueueEndsAtAStop) {
  Listener listener(0);
  // Fills the queue: connects until one is left waiting.
  std::vector<int> queued;
  for (int i = 0; i < 8; ++i) {
    const int fd = loopback_connect(listener.port, true);
    if (fd < 0) break;
    queued.push_back(fd);
    pollfd connected{fd, POLLOUT, 0};
    if (poll(&connected, 1, 200) == 0) break;
  }
  int stop[2];
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  app::ModbusLine line(gateway_line(GetParam().kind, listener.gateway(), 30000));
  line.watch_stop(stop[0]);
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    const char byte = 's';
    EXPECT_EQ(::write(stop[1], &byte, 1), 1);
  });
  const Clock::time_point start = Clock::now();
  const std::optional<app::LineError> error = line.open();
  const auto took = Clock::now() - start;
  stopper.join();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->fault, app::LineFault::interrupted) << error->text;
  EXPECT_LT(took, kBound);
  for (int fd : queued) ::close(fd);
  ::close(stop[0]);
  ::close(stop[1]);
}

INSTANTIATE_TEST_SUITE_P(Line, BoundedPeer, ::testing::ValuesIn(kGateways), CaseName());

}  // namespace
}  // namespace kv::test

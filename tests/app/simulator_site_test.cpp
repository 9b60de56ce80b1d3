// The simulator as a site of several units, reached by a plain libmodbus master over a
// pseudo-terminal, Modbus TCP and RTU frames over TCP. Expected values are the simulator's
// documented state: set points 230 (register 40) and 500 (39), indoor 23.5 °C and 50.0 %
// (700, 701), a running unit (coil 176, register 276) and only the filter alarm (coil 17).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sim/background_simulator.h"
#include "tests/app/app_fixture.h"
#include "tests/support/host/process.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

using Registers = std::vector<std::uint16_t>;

// Room for a loaded machine when an answer is due; a shorter wait where none may come.
constexpr int kAnswerTimeoutMs = 3000;
constexpr int kSilenceTimeoutMs = 500;

// A libmodbus master on one link to the simulator; each call names its slave.
class Master {
 public:
  static std::unique_ptr<Master> on_pty(const std::string& path) {
    return std::unique_ptr<Master>(new Master(modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1)));
  }
  static std::unique_ptr<Master> over_tcp(sim::Transport transport, int port) {
    if (transport == sim::Transport::modbus_tcp) {
      return std::unique_ptr<Master>(new Master(modbus_new_tcp("127.0.0.1", port)));
    }
    // RTU frames over a plain TCP connection: libmodbus's RTU framing on the socket. It
    // writes with write(): a connection the simulator has closed must fail the request, not
    // end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot connect to port " << port << ": " << std::strerror(errno);
    }
    return std::unique_ptr<Master>(
        new Master(modbus_new_rtu("rtu-over-tcp", 9600, 'N', 8, 1), fd, true));
  }

  ~Master() {
    if (ctx == nullptr) return;
    if (borrowed) {
      modbus_set_socket(ctx, -1);
      if (socket_fd >= 0) ::close(socket_fd);
    } else {
      modbus_close(ctx);
    }
    modbus_free(ctx);
  }
  Master(const Master&) = delete;
  Master& operator=(const Master&) = delete;

  std::optional<Registers> registers(int slave, int first, int count,
                                     int timeout_ms = kAnswerTimeoutMs) {
    Registers values(static_cast<std::size_t>(count));
    if (!select(slave, timeout_ms) ||
        modbus_read_registers(ctx, first, count, values.data()) != count) {
      return std::nullopt;
    }
    return values;
  }
  std::optional<std::uint16_t> register_at(int slave, int address,
                                           int timeout_ms = kAnswerTimeoutMs) {
    const auto values = registers(slave, address, 1, timeout_ms);
    return values ? std::optional<std::uint16_t>((*values)[0]) : std::nullopt;
  }
  std::optional<bool> coil(int slave, int address) {
    std::uint8_t value = 0;
    if (!select(slave, kAnswerTimeoutMs) || modbus_read_bits(ctx, address, 1, &value) != 1) {
      return std::nullopt;
    }
    return value != 0;
  }
  bool write_register(int slave, int address, int value) {
    return select(slave, kAnswerTimeoutMs) && modbus_write_register(ctx, address, value) == 1;
  }
  bool write_coil(int slave, int address, bool on) {
    return select(slave, kAnswerTimeoutMs) && modbus_write_bit(ctx, address, on) == 1;
  }
  // A write that no unit answers: a broadcast, or one for a silent unit.
  void write_unanswered(int slave, int address, int value) {
    if (select(slave, kSilenceTimeoutMs)) modbus_write_register(ctx, address, value);
  }

 private:
  // A context that connects itself, or one on a socket connected already.
  explicit Master(modbus_t* context, int fd = -1, bool on_socket = false)
      : ctx(context), socket_fd(fd), borrowed(on_socket) {
    if (ctx == nullptr) {
      ADD_FAILURE() << "no libmodbus context: " << modbus_strerror(errno);
      return;
    }
    if (borrowed) {
      modbus_set_socket(ctx, socket_fd);
    } else if (modbus_connect(ctx) != 0) {
      ADD_FAILURE() << "cannot connect: " << modbus_strerror(errno);
    }
  }
  bool select(int slave, int timeout_ms) {
    return ctx != nullptr && modbus_set_slave(ctx, slave) == 0 &&
           modbus_set_response_timeout(ctx, static_cast<std::uint32_t>(timeout_ms / 1000),
                                       static_cast<std::uint32_t>(timeout_ms % 1000) * 1000) == 0;
  }

  modbus_t* ctx;
  int socket_fd;
  bool borrowed;
};

sim::SimulatorOptions site(std::vector<int> slaves, std::vector<int> silent = {}) {
  sim::SimulatorOptions options;
  options.slaves = std::move(slaves);
  options.silent = std::move(silent);
  return options;
}

// Three units answer, each from its own state; addresses without a unit and broadcasts get no
// answer, change nothing and leave the line usable.
void check_three_units(Master& master) {
  for (int slave : {1, 2, 3}) {
    SCOPED_TRACE("slave " + std::to_string(slave));
    EXPECT_EQ(master.registers(slave, 700, 2), (Registers{235, 500}));
    EXPECT_EQ(master.coil(slave, 17), true);
  }

  ASSERT_TRUE(master.write_register(2, 40, 240));
  ASSERT_TRUE(master.write_coil(3, 3, true));  // an alarm coil
  ASSERT_TRUE(master.write_coil(1, 176, false));
  EXPECT_EQ(master.register_at(1, 40), 230);
  EXPECT_EQ(master.register_at(2, 40), 240);
  EXPECT_EQ(master.register_at(3, 40), 230);
  EXPECT_EQ(master.coil(1, 3), false);
  EXPECT_EQ(master.coil(2, 3), false);
  EXPECT_EQ(master.coil(3, 3), true);
  EXPECT_EQ(master.register_at(1, 276), 0);
  EXPECT_EQ(master.register_at(2, 276), 1);
  EXPECT_EQ(master.coil(2, 176), true);

  EXPECT_EQ(master.register_at(4, 40, kSilenceTimeoutMs), std::nullopt);
  master.write_unanswered(MODBUS_BROADCAST_ADDRESS, 39, 999);
  for (int slave : {1, 2, 3}) EXPECT_EQ(master.register_at(slave, 39), 500) << "slave " << slave;
}

TEST(Site, ThreeUnitsOnAPseudoTerminalEachKeepTheirOwnState) {
  sim::BackgroundSimulator simulator(site({1, 2, 3}));
  check_three_units(*Master::on_pty(simulator.port()));
  simulator.stop();
  EXPECT_EQ(simulator.unit(2).holding_register(40), 240);
  EXPECT_EQ(simulator.unit(1).holding_register(40), 230);
}

TEST(Site, ASilentUnitNeverAnswersWhileTheOthersDo) {
  sim::BackgroundSimulator simulator(site({1, 2, 3}, {2}));
  auto master = Master::on_pty(simulator.port());
  EXPECT_EQ(master->register_at(2, 40, kSilenceTimeoutMs), std::nullopt);
  EXPECT_EQ(master->register_at(1, 40), 230);
  master->write_unanswered(2, 40, 250);
  EXPECT_EQ(master->register_at(3, 40), 230);
  EXPECT_EQ(master->register_at(2, 40, kSilenceTimeoutMs), std::nullopt);
  simulator.stop();
  EXPECT_EQ(simulator.unit(2).holding_register(40), 230) << "an unplugged unit takes no write";
  EXPECT_EQ(simulator.requests(), 2);
}

struct TransportCase {
  const char* name;
  sim::Transport transport;
  const char* option;  // of kvhost simulate
};

void PrintTo(const TransportCase& c, std::ostream* out) {
  *out << c.name;
}

const TransportCase kTransports[] = {
    {"modbus_tcp", sim::Transport::modbus_tcp, "--tcp"},
    {"rtu_over_tcp", sim::Transport::rtu_over_tcp, "--rtu-over-tcp"},
};

class OverTcp : public ::testing::TestWithParam<TransportCase> {};

TEST_P(OverTcp, ThreeUnitsOnAFreeLoopbackPort) {
  sim::BackgroundSimulator simulator(site({1, 2, 3}), GetParam().transport);
  ASSERT_GT(simulator.tcp_port(), 0);
  check_three_units(*Master::over_tcp(GetParam().transport, simulator.tcp_port()));
}

TEST_P(OverTcp, TheNextConnectionIsServedWhenOneEnds) {
  sim::BackgroundSimulator simulator(site({1}), GetParam().transport);
  for (int connection = 0; connection < 3; ++connection) {
    SCOPED_TRACE("connection " + std::to_string(connection));
    EXPECT_EQ(Master::over_tcp(GetParam().transport, simulator.tcp_port())->register_at(1, 40),
              230);
  }
}

// kvhost simulate prints the address it listens on, drops the first connection after two
// answers and serves the next one without a drop.
TEST_P(OverTcp, TheCommandDropsTheFirstConnectionOnceAndServesTheNext) {
  Process process(kvhost({"simulate", GetParam().option, "127.0.0.1:0", "--slaves", "1,2",
                          "--drop-connection-after", "2"}));
  const std::string address = process.read_line(20s).value_or("");
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  const int port = std::stoi(address.substr(address.rfind(':') + 1));
  ASSERT_GT(port, 0);

  {
    auto master = Master::over_tcp(GetParam().transport, port);
    EXPECT_EQ(master->register_at(1, 40), 230);
    EXPECT_EQ(master->register_at(2, 39), 500);
    EXPECT_EQ(master->register_at(1, 40), std::nullopt) << "the connection was closed";
  }
  auto master = Master::over_tcp(GetParam().transport, port);
  for (int request = 0; request < 4; ++request) {
    EXPECT_EQ(master->register_at(request % 2 + 1, 40), 230) << "request " << request;
  }

  process.send_signal(SIGTERM);
  const ProcessResult result = process.wait(20s);
  EXPECT_EQ(result.status, 0) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Site, OverTcp, ::testing::ValuesIn(kTransports), CaseName());

// One fault for slave 2 only, on every transport: slave 1 answers soundly, slave 2's first
// answer fails as the fault says and its next one is sound again.
struct FaultCase {
  const char* name;
  double sim::FaultOptions::*share;
  int rtu_error;  // errno of the libmodbus master, RTU framing
  int tcp_error;  // and Modbus TCP
};

const FaultCase kFaults[] = {
    {"drop", &sim::FaultOptions::drop, ETIMEDOUT, ETIMEDOUT},
    {"short", &sim::FaultOptions::short_frame, ETIMEDOUT, ETIMEDOUT},
    {"corrupt", &sim::FaultOptions::corrupt, EMBBADCRC, EMBBADDATA},
    {"exception", &sim::FaultOptions::exception, EMBXSFAIL, EMBXSFAIL},
};

const sim::Transport kEveryTransport[] = {sim::Transport::pty, sim::Transport::modbus_tcp,
                                          sim::Transport::rtu_over_tcp};

class OneFaultySlave : public ::testing::TestWithParam<std::tuple<FaultCase, sim::Transport>> {};

TEST_P(OneFaultySlave, FailsItsFirstAnswerOnly) {
  const auto& [fault, transport] = GetParam();
  sim::SimulatorOptions options = site({1, 2});
  options.faults.*fault.share = 1;
  options.faults.slave = 2;
  options.faults.limit = 1;
  sim::BackgroundSimulator simulator(options, transport);
  auto master = transport == sim::Transport::pty
                    ? Master::on_pty(simulator.port())
                    : Master::over_tcp(transport, simulator.tcp_port());

  EXPECT_EQ(master->register_at(1, 40), 230);
  EXPECT_EQ(master->register_at(2, 40, kSilenceTimeoutMs), std::nullopt);
  const int error = errno;
  EXPECT_EQ(error, transport == sim::Transport::modbus_tcp ? fault.tcp_error : fault.rtu_error)
      << modbus_strerror(error);
  EXPECT_EQ(master->register_at(2, 40), 230);
  EXPECT_EQ(master->register_at(1, 39), 500);
}

std::string fault_case_name(
    const ::testing::TestParamInfo<std::tuple<FaultCase, sim::Transport>>& info) {
  const char* transports[] = {"pty", "modbus_tcp", "rtu_over_tcp"};
  return std::string(std::get<0>(info.param).name) + "_" +
         transports[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Site, OneFaultySlave,
                         ::testing::Combine(::testing::ValuesIn(kFaults),
                                            ::testing::ValuesIn(kEveryTransport)),
                         fault_case_name);

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* named;  // a part of the one line on standard error
};

void PrintTo(const UsageCase& c, std::ostream* out) {
  *out << c.name;
}

const UsageCase kUsageErrors[] = {
    {"silent_not_served", {"--pty", "--slaves", "1,2", "--silent", "3"}, "silent slave 3"},
    {"fault_slave_not_served", {"--pty", "--fault-slave", "2"}, "faulty slave 2"},
    {"slave_twice", {"--pty", "--slaves", "1,2,1"}, "slave address 1 is listed twice"},
    {"slave_and_slaves", {"--pty", "--slave", "1", "--slaves", "2,3"}, "excludes"},
    {"slave_out_of_range", {"--pty", "--slaves", "1,248"}, "--slaves"},
    {"drop_on_a_serial_line", {"--pty", "--drop-connection-after", "1"}, "--tcp"},
    {"two_transports", {"--pty", "--tcp", "127.0.0.1:0"}, "excludes"},
    {"port_out_of_range", {"--tcp", "127.0.0.1:65536"}, "HOST:PORT"},
    {"unbracketed_ipv6", {"--rtu-over-tcp", "::1:0"}, "brackets"},
};

class SimulateUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(SimulateUsage, ExitWith2NamingTheProblemFirst) {
  std::vector<std::string> arguments{"simulate"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const ProcessResult result = run(kvhost(arguments));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  const std::vector<std::string> lines = lines_of(result.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(GetParam().named), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Site, SimulateUsage, ::testing::ValuesIn(kUsageErrors), CaseName());

// `simulate --pty --baud 1200`: the pseudo-terminal stands for a line at 1200 baud, 8N1 as the
// master sets it: 10 bits, 8.33 ms a character.
TEST(PacedLine, HoldsTheRequestAndLetsTheAnswerOutAtTheLinesPace) {
  SimulatorProcess line({"--baud", "1200"});
  const int fd = open(line.port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << line.port;
  termios mode{};
  ASSERT_EQ(tcgetattr(fd, &mode), 0);
  cfmakeraw(&mode);
  cfsetispeed(&mode, B1200);
  cfsetospeed(&mode, B1200);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &mode), 0);
  // Read holding registers 700..703 of slave 1, with its CRC.
  const std::uint8_t request[] = {0x01, 0x03, 0x02, 0xBC, 0x00, 0x04, 0x84, 0x55};
  ASSERT_EQ(write(fd, request, sizeof request), static_cast<ssize_t>(sizeof request));
  const auto sent = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> answer;
  std::vector<std::chrono::steady_clock::time_point> came;
  const auto give_up = sent + 5s;
  while (answer.size() < 13 && std::chrono::steady_clock::now() < give_up) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    std::uint8_t bytes[32];
    const ssize_t got = read(fd, bytes, sizeof bytes);
    if (got <= 0) break;
    answer.insert(answer.end(), bytes, bytes + got);
    came.insert(came.end(), static_cast<std::size_t>(got), std::chrono::steady_clock::now());
  }
  close(fd);
  // 23.5 °C, 50.0 %, and registers 702 and 703 as the simulator keeps them, with the CRC.
  EXPECT_EQ(answer, (std::vector<std::uint8_t>{0x01, 0x03, 0x08, 0x00, 0xEB, 0x01, 0xF4, 0x01, 0x3B,
                                               0x00, 0x00, 0x0E, 0xEC}));
  ASSERT_EQ(came.size(), 13u);
  // The request is whole after its 8 characters and the 3.5 of silence that end it (95.8 ms);
  // the answer's first byte comes one character later (104.2 ms), its 13th twelve after that
  // (204.2 ms): never sooner, with a millisecond or two of leeway for the clock readings. The
  // bytes come one after the other: a first one let out late shortens their spread, never to
  // half the answer's time.
  EXPECT_GE(came.front() - sent, 102ms);
  EXPECT_GE(came.back() - sent, 202ms);
  EXPECT_GE(came.back() - came.front(), 50ms);
}

}  // namespace
}  // namespace kv::test

// The line's floors beside kvhost, each polling the 48 reads of a cycle (record/poll_chain.h)
// from the simulator over loopback Modbus TCP: a plain libmodbus poller (modbus_read_bits and
// modbus_read_registers), a raw-socket poller (one send and one blocking recv a read, no
// checks) and `kvhost poll --format none`. Prints the CPU time (user and system) per
// unit-cycle of each, and the ratio of kvhost's to each floor, as "name|value|unit|limit"
// lines for scripts/bench. The floors run in this process (the simulator's own work is in its
// process); kvhost's is the difference of a poll of 2 cycles and one of 2 + CYCLES. The four
// runs are repeated REPETITIONS times in turn (default 5) and each figure is the median of its
// runs, so that a machine busy with other work meanwhile weighs on all of them alike.
//
//   kv_line_floors CYCLES KVHOST PLUGIN PYMODBUS_POLLER [REPETITIONS]
//                                       (bench/pymodbus_poller.py: a bare pymodbus
//                                       poller, measured beside them)
//   kv_line_floors --only libmodbus|raw PORT CYCLES   one floor against a simulator listening
//                                                      on 127.0.0.1:PORT (for callgrind)
#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "record/poll_chain.h"

namespace {

constexpr int kFirstCycles = 2;
constexpr int kRepetitions = 5;
// kvhost's CPU per unit-cycle may be at most this share of libmodbus's, in percent.
constexpr int kGoalOfLibmodbus = 110;

using kv::bench::first_line;
using kv::bench::seconds;
using kv::bench::spawn;

double own_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of `cycles` cycles of plain libmodbus; negative when a read failed.
double libmodbus_cycles(int port, int cycles) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  if (ctx == nullptr || modbus_connect(ctx) != 0) return -1;
  modbus_set_slave(ctx, 1);
  std::uint8_t bits[MODBUS_MAX_READ_BITS];
  std::uint16_t registers[MODBUS_MAX_READ_REGISTERS];
  const double start = own_cpu();
  bool ok = true;
  for (int cycle = 0; cycle < cycles && ok; ++cycle) {
    for (const kv::PollBlock& block : kv::kPollChain) {
      const int got = block.source == kv::Source::coils
                          ? modbus_read_bits(ctx, block.first, block.count, bits)
                          : modbus_read_registers(ctx, block.first, block.count, registers);
      ok = ok && got == block.count;
    }
  }
  const double used = own_cpu() - start;
  modbus_close(ctx);
  modbus_free(ctx);
  return ok ? used : -1;
}

// The same with a bare socket: the request built by hand, the answer read in one recv.
double raw_socket_cycles(int port, int cycles) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::uint8_t request[12] = {0, 0, 0, 0, 0, 6, 1};
  std::uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
  std::uint16_t transaction = 0;
  const double start = own_cpu();
  bool ok = true;
  for (int cycle = 0; cycle < cycles && ok; ++cycle) {
    for (const kv::PollBlock& block : kv::kPollChain) {
      ++transaction;
      request[0] = static_cast<std::uint8_t>(transaction >> 8);
      request[1] = static_cast<std::uint8_t>(transaction & 0xFF);
      request[7] = block.source == kv::Source::coils ? 1 : 3;
      request[8] = static_cast<std::uint8_t>(block.first >> 8);
      request[9] = static_cast<std::uint8_t>(block.first & 0xFF);
      request[10] = 0;
      request[11] = static_cast<std::uint8_t>(block.count);
      ok = ok && send(fd, request, sizeof request, MSG_NOSIGNAL) == sizeof request &&
           recv(fd, answer, sizeof answer, 0) > 8;
    }
  }
  const double used = own_cpu() - start;
  close(fd);
  return ok ? used : -1;
}

// CPU seconds (user and system) of `kvhost poll` for `cycles` cycles; negative on a failure.
double kvhost_cycles(const std::string& kvhost, const std::string& plugin,
                     const std::string& gateway, int cycles) {
  const pid_t pid =
      spawn({kvhost, "poll", "--plugin", plugin, "--tcp", gateway, "--cycles",
             std::to_string(cycles), "--interval", "0", "--format", "none", "--quiet"},
            -1);
  int status = 0;
  rusage usage{};
  if (!kv::bench::ended_within(pid, std::chrono::seconds(120), status, usage) ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of `cycles` cycles of a bare pymodbus poller (its own count, without Python's
// start); negative on a failure.
double pymodbus_cycles(const std::string& poller, int port, int cycles) {
  std::vector<std::string> argv{"/usr/bin/python3", poller, std::to_string(port),
                                std::to_string(cycles)};
  for (const kv::PollBlock& block : kv::kPollChain) {
    argv.push_back(std::string(block.source == kv::Source::coils ? "c:" : "r:") +
                   std::to_string(block.first) + ":" + std::to_string(block.count));
  }
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = spawn(argv, out[1]);
  close(out[1]);
  const std::string used = first_line(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || used.empty()) return -1;
  return std::atof(used.c_str());
}

void print(const std::string& name, double value, const char* unit, int limit = -1) {
  std::printf("%s|%lld|%s|%d\n", name.c_str(), static_cast<long long>(value), unit, limit);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--only") {
    const std::string floor = argv[2];
    const int port = std::atoi(argv[3]);
    const int cycles = std::atoi(argv[4]);
    const double used = floor == "libmodbus" ? libmodbus_cycles(port, cycles)
                        : floor == "raw"     ? raw_socket_cycles(port, cycles)
                                             : -1;
    return used < 0 ? 1 : 0;
  }
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: kv_line_floors CYCLES KVHOST PLUGIN PYMODBUS_POLLER [REPETITIONS]\n";
    return 2;
  }
  const int cycles = std::atoi(argv[1]);
  const int repetitions = argc == 6 ? std::atoi(argv[5]) : kRepetitions;
  int pipe_fds[2];
  if (cycles < 1 || repetitions < 1 || pipe(pipe_fds) != 0) return 2;
  const pid_t simulator = spawn({argv[2], "simulate", "--tcp", "127.0.0.1:0"}, pipe_fds[1]);
  close(pipe_fds[1]);
  const std::string gateway = first_line(pipe_fds[0]);
  const std::size_t colon = gateway.rfind(':');
  if (gateway.empty() || colon == std::string::npos) {
    std::cerr << "kv_line_floors: the simulator gave no address\n";
    kill(simulator, SIGTERM);
    waitpid(simulator, nullptr, 0);
    return 1;
  }
  const int port = std::atoi(gateway.c_str() + colon + 1);

  // Seconds per unit-cycle of each run, in turn.
  std::vector<double> libmodbus;
  std::vector<double> raw;
  std::vector<double> kvhost;
  std::vector<double> pymodbus;
  bool ok = true;
  for (int r = 0; r < repetitions && ok; ++r) {
    const double floor = libmodbus_cycles(port, cycles);
    const double bare = raw_socket_cycles(port, cycles);
    const double python = pymodbus_cycles(argv[4], port, cycles);
    const double shorter = kvhost_cycles(argv[2], argv[3], gateway, kFirstCycles);
    const double longer = kvhost_cycles(argv[2], argv[3], gateway, kFirstCycles + cycles);
    ok = floor >= 0 && bare >= 0 && python >= 0 && shorter >= 0 && longer >= 0;
    libmodbus.push_back(floor / cycles);
    raw.push_back(bare / cycles);
    pymodbus.push_back(python / cycles);
    kvhost.push_back((longer - shorter) / cycles);
  }
  kill(simulator, SIGTERM);
  waitpid(simulator, nullptr, 0);
  if (!ok) {
    std::cerr << "kv_line_floors: a poller did not complete every cycle\n";
    return 1;
  }
  const double per_libmodbus = median(libmodbus);
  const double per_raw = median(raw);
  const double per_kvhost = median(kvhost);
  const double per_pymodbus = median(pymodbus);
  print("line floor: libmodbus CPU per unit-cycle, Modbus TCP", per_libmodbus * 1e6, "us");
  print("line floor: raw socket CPU per unit-cycle, Modbus TCP", per_raw * 1e6, "us");
  print("peer: pymodbus CPU per unit-cycle, Modbus TCP", per_pymodbus * 1e6, "us");
  print("kvhost --format none CPU per unit-cycle, Modbus TCP", per_kvhost * 1e6, "us");
  print("kvhost / libmodbus floor, Modbus TCP", per_kvhost / per_libmodbus * 100, "%",
        kGoalOfLibmodbus);
  print("kvhost / raw socket floor, Modbus TCP", per_kvhost / per_raw * 100, "%");
  print("kvhost / pymodbus, Modbus TCP", per_kvhost / per_pymodbus * 100, "%");
  return 0;
}

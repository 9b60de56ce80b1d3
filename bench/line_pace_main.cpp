// How long kvhost keeps an RTU line beside the line's own time and beside mbpoll, as
// "name|value|unit|limit" lines for scripts/bench:
// - a one-shot `kvhost read registers 700 4` (--timeout-ms 1000) beside mbpoll's same read, on
//   the simulator's pseudo-terminal as it is (bytes at once) and paced as a 9600 8N1 line
//   (`kvhost simulate --pty --baud 9600`): the wall time of each process, the median of RUNS
//   runs taken in turn;
// - cycles on the paced line beside its wire time: the bytes of the 48 requests and answers of
//   record/poll_chain.h at 10 bits a character, alone and with the 3.5 characters of silence
//   that end each frame; kvhost's first cycle and the median of the later ones, as its cycle
//   lines say.
//
//   kv_line_pace RUNS CYCLES KVHOST PLUGIN MBPOLL
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "record/poll_chain.h"

namespace {

using kv::bench::ended_within;
using kv::bench::first_line;
using kv::bench::spawn;

constexpr int kPacedBaud = 9600;
constexpr int kBitsPerCharacter = 10;          // 8N1: start, 8 data, stop
constexpr double kGapCharacters = 3.5;         // the silence that ends an RTU frame
constexpr int kRequestBytes = 8;               // slave, function, address, count, CRC
constexpr int kAnswerBytesBesideData = 5;      // slave, function, byte count, CRC
constexpr int kReadGoalMs = 50;                // a one-shot read on RTU, --timeout-ms 1000
constexpr int kPacedGoalPercent = 105;         // a cycle beside its wire time with the gaps
constexpr std::chrono::seconds kLongest{120};  // any one process

// The bytes of a cycle on the wire: every request and every answer with its data.
constexpr int cycle_bytes() {
  int bytes = 0;
  for (const kv::PollBlock& block : kv::kPollChain) {
    const int data = block.source == kv::Source::coils ? (block.count + 7) / 8 : 2 * block.count;
    bytes += kRequestBytes + kAnswerBytesBesideData + data;
  }
  return bytes;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

void print(const std::string& name, double value, const char* unit, int limit = -1) {
  std::printf("%s|%lld|%s|%d\n", name.c_str(), static_cast<long long>(value + 0.5), unit, limit);
}

// A simulator on a new pseudo-terminal, stopped with the object.
struct Simulator {
  Simulator(const std::string& kvhost, const std::vector<std::string>& options) {
    int ends[2];
    if (pipe(ends) != 0) return;
    std::vector<std::string> argv{kvhost, "simulate", "--pty"};
    argv.insert(argv.end(), options.begin(), options.end());
    pid = spawn(argv, ends[1]);
    close(ends[1]);
    port = first_line(ends[0]);
    close(ends[0]);
  }
  ~Simulator() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ended_within(pid, std::chrono::seconds(20), status, usage);
  }
  pid_t pid = -1;
  std::string port;  // empty: it did not start
};

// Wall seconds of one process; negative when it fails or does not end in time.
double timed(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn(argv, -1);
  int status = 0;
  rusage usage{};
  const bool ended = ended_within(pid, kLongest, status, usage);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? wall : -1;
}

// The one-shot read by kvhost and by mbpoll, `runs` times in turn: the medians, in ms.
bool one_shot(const std::string& kvhost, const std::string& mbpoll, const std::string& port,
              int runs, double& by_kvhost, double& by_mbpoll) {
  std::vector<double> kvhost_runs;
  std::vector<double> mbpoll_runs;
  for (int run = 0; run < runs; ++run) {
    const double ours =
        timed({kvhost, "read", "--port", port, "--timeout-ms", "1000", "registers", "700", "4"});
    // Slave 1 at 9600 8N1, addresses from 0, holding registers, one poll, values only.
    const double theirs = timed({mbpoll, "-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", "-0",
                                 "-t", "4", "-r", "700", "-c", "4", "-1", "-q", port});
    if (ours < 0 || theirs < 0) return false;
    kvhost_runs.push_back(ours * 1000);
    mbpoll_runs.push_back(theirs * 1000);
  }
  by_kvhost = median(kvhost_runs);
  by_mbpoll = median(mbpoll_runs);
  return true;
}

// The seconds of each cycle of `kvhost poll --cycles CYCLES` on `port`, from its cycle lines;
// empty when the poll failed.
std::vector<double> cycle_seconds(const std::string& kvhost, const std::string& plugin,
                                  const std::string& port, int cycles) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t pid = spawn({kvhost, "poll", "--plugin", plugin, "--port", port, "--baud",
                           std::to_string(kPacedBaud), "--timeout-ms", "1000", "--cycles",
                           std::to_string(cycles), "--interval", "0", "--format", "none"},
                          -1, ends[1]);
  close(ends[1]);
  std::string said;
  const auto until = std::chrono::steady_clock::now() + kLongest;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd readable{ends[0], POLLIN, 0};
    if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  rusage usage{};
  if (!ended_within(pid, kLongest, status, usage) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return {};
  }
  // "2026-12-18 16:40:01 cycle 4 completed in 1.391 s, 48 exchanges, 0 retried"
  std::vector<double> seconds;
  for (std::size_t at = said.find(" cycle "); at != std::string::npos;
       at = said.find(" cycle ", at + 1)) {
    int number = 0;
    double took = 0;
    if (std::sscanf(said.c_str() + at, " cycle %d completed in %lf s", &number, &took) == 2) {
      seconds.push_back(took);
    }
  }
  return seconds.size() == static_cast<std::size_t>(cycles) ? seconds : std::vector<double>{};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: kv_line_pace RUNS CYCLES KVHOST PLUGIN MBPOLL\n";
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const int cycles = std::atoi(argv[2]);
  const std::string kvhost = argv[3];
  const std::string plugin = argv[4];
  const std::string mbpoll = argv[5];
  if (runs < 1 || cycles < 2) return 2;

  double kvhost_ms = 0;
  double mbpoll_ms = 0;
  double paced_kvhost_ms = 0;
  double paced_mbpoll_ms = 0;
  std::vector<double> paced;
  {
    const Simulator at_once(kvhost, {});
    const Simulator line(kvhost, {"--baud", std::to_string(kPacedBaud)});
    if (at_once.port.empty() || line.port.empty() ||
        !one_shot(kvhost, mbpoll, at_once.port, runs, kvhost_ms, mbpoll_ms) ||
        !one_shot(kvhost, mbpoll, line.port, runs, paced_kvhost_ms, paced_mbpoll_ms)) {
      std::cerr << "kv_line_pace: a one-shot read failed\n";
      return 1;
    }
    paced = cycle_seconds(kvhost, plugin, line.port, cycles);
  }
  if (paced.empty()) {
    std::cerr << "kv_line_pace: the poll on the paced line did not complete every cycle\n";
    return 1;
  }

  const double character_ms = 1000.0 * kBitsPerCharacter / kPacedBaud;
  const double wire_ms = cycle_bytes() * character_ms;
  const int frames = 2 * static_cast<int>(std::size(kv::kPollChain));
  const double with_gaps_ms = wire_ms + frames * kGapCharacters * character_ms;
  const double first_ms = paced.front() * 1000;
  const double later_ms = median(std::vector<double>(paced.begin() + 1, paced.end())) * 1000;

  const std::string read = "one-shot read registers 700 4 (--timeout-ms 1000), RTU ";
  print(read + "pseudo-terminal: kvhost", kvhost_ms, "ms", kReadGoalMs);
  print(read + "pseudo-terminal: mbpoll", mbpoll_ms, "ms");
  print(read + "paced 9600 8N1: kvhost", paced_kvhost_ms, "ms");
  print(read + "paced 9600 8N1: mbpoll", paced_mbpoll_ms, "ms");
  const std::string line = "paced 9600 8N1 line: ";
  print(line + "a cycle's bytes on the wire (48 requests, 48 answers)", wire_ms, "ms");
  print(line + "the same with 3.5 characters of silence after each frame", with_gaps_ms, "ms");
  print(line + "kvhost's first cycle", first_ms, "ms");
  print(line + "kvhost's later cycles (median)", later_ms, "ms");
  print(line + "first cycle / wire time with the gaps", first_ms / with_gaps_ms * 100, "%",
        kPacedGoalPercent);
  print(line + "later cycles / wire time with the gaps", later_ms / with_gaps_ms * 100, "%",
        kPacedGoalPercent);
  return 0;
}

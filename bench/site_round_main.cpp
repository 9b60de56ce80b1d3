// A round of a site: three units on one pseudo-terminal line against the simulator, polled by
// kvhost. Prints two figures for scripts/bench, "name|value|unit|-1" each: the time of a round
// and kvhost's CPU time (user and system, from getrusage of the poller) per unit-cycle, both
// from the difference of a poll of 2 rounds and one of 2 + ROUNDS. The
// pseudo-terminal has no line speed: the round is kvhost's, the plug-in's and the simulator's
// own work, without the bytes' time on a wire.
//
//   kv_site_round LABEL ROUNDS SIMULATOR PLUGIN -- KVHOST...
//
// SIMULATOR is a native kvhost (it answers); KVHOST... is the poller's command, e.g. the
// emulator and an armhf kvhost.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench/child_process.h"

namespace {

constexpr int kUnits = 3;
constexpr int kFirstRounds = 2;

using kv::bench::first_line;
using kv::bench::seconds;
using kv::bench::spawn;

struct Run {
  double wall;  // seconds
  double cpu;   // user and system seconds of the poller
};

// `rounds` rounds of the three units, back to back; false unless every cycle completed.
bool poll_rounds(std::vector<std::string> command, const std::string& plugin,
                 const std::string& port, int rounds, Run& run) {
  command.insert(command.end(),
                 {"poll", "--plugin", plugin, "--port", port, "--slave", "1,2,3", "--cycles",
                  std::to_string(rounds), "--interval", "0", "--timeout-ms", "1000"});
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn(command, -1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || std::string(argv[5]) != "--") {
    std::cerr << "usage: kv_site_round LABEL ROUNDS SIMULATOR PLUGIN -- KVHOST...\n";
    return 2;
  }
  const std::string label = argv[1];
  const int rounds = std::atoi(argv[2]);
  int pipe_fds[2];
  if (rounds < 1 || pipe(pipe_fds) != 0) return 2;
  const pid_t simulator = spawn({argv[3], "simulate", "--pty", "--slaves", "1,2,3"}, pipe_fds[1]);
  close(pipe_fds[1]);
  const std::string port = first_line(pipe_fds[0]);
  if (port.empty()) {
    std::cerr << "kv_site_round: the simulator gave no pseudo-terminal\n";
    kill(simulator, SIGTERM);
    waitpid(simulator, nullptr, 0);
    return 1;
  }

  // Two polls, `rounds` apart: the difference leaves out what every run spends once (loading
  // the plug-in, opening the line).
  const std::vector<std::string> command(argv + 6, argv + argc);
  Run shorter{};
  Run longer{};
  const bool ran = poll_rounds(command, argv[4], port, kFirstRounds, shorter) &&
                   poll_rounds(command, argv[4], port, kFirstRounds + rounds, longer);
  kill(simulator, SIGTERM);
  waitpid(simulator, nullptr, 0);
  if (!ran) {
    std::cerr << "kv_site_round: a poll did not complete every round\n";
    return 1;
  }
  std::printf("site round of 3 units, pty, %s|%lld|us|-1\n", label.c_str(),
              static_cast<long long>((longer.wall - shorter.wall) / rounds * 1e6));
  std::printf("kvhost CPU per unit-cycle, %s|%lld|us|-1\n", label.c_str(),
              static_cast<long long>((longer.cpu - shorter.cpu) / (rounds * kUnits) * 1e6));
  return 0;
}

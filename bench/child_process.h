// What the benchmarks that drive kvhost as a process share: starting it, reading the first line
// it prints, and CPU times.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace kv::bench {

// Starts argv[0] with standard input on /dev/null, standard output on `out_fd` and standard
// error on `err_fd` (each /dev/null when it is -1); the child's pid.
inline pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd = -1) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out_fd >= 0 ? out_fd : null, 1);
    dup2(err_fd >= 0 ? err_fd : null, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The first line read from `fd` (the simulator prints where it answers); empty after 20 s.
inline std::string first_line(int fd) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 1000) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return {};
}

// Waits for the child `pid` to end, at most `limit`: false, the child killed, when it does
// not (a simulator stopped by someone else leaves its poller waiting for the line).
inline bool ended_within(pid_t pid, std::chrono::seconds limit, int& status, rusage& usage) {
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const auto until = std::chrono::steady_clock::now() + limit;
  while (wait4(pid, &status, WNOHANG, &usage) != pid) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      if (exited >= 0) close(exited);
      return false;
    }
    // Readable when the child has ended; without a pidfd, a look every few milliseconds.
    pollfd ended{exited, POLLIN, 0};
    poll(&ended, exited >= 0 ? 1 : 0, exited >= 0 ? static_cast<int>(left) : 5);
  }
  if (exited >= 0) close(exited);
  return true;
}

inline double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace kv::bench

/*
 * Turns SIGINT and SIGTERM into a flag that loops test and a byte in a pipe that wakes a poll. The
 * handler touches only the flag, the pipe and errno.
 */
#include "app/host/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace kv::app {
namespace {

volatile std::sig_atomic_t stop_flag = 0;
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  // write() may change errno, and the interrupted code may be about to read its own.
  const int saved_errno = errno;
  stop_flag = 1;
  if (stop_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

void install_stop_handlers() {
  // A second call keeps the existing pipe. If none can be made, both ends are -1 and the flag
  // alone carries the stop.
  if (stop_pipe[0] < 0 && pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    stop_pipe[0] = stop_pipe[1] = -1;
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait ends at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed pipe on standard output is a write error, not a death
}

bool stop_requested() {
  return stop_flag != 0;
}

int stop_fd() {
  return stop_pipe[0];
}

bool wait_unless_stopped(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (!stop_requested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd stop{stop_pipe[0], POLLIN, 0};
    // Without a pipe the count is 0 and poll merely sleeps; a signal still cuts it short.
    poll(&stop, stop_pipe[0] >= 0 ? 1 : 0, static_cast<int>(left.count()));
  }
  return false;
}

}  // namespace kv::app

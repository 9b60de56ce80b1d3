#include "app/host/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace kv::app {
namespace {

volatile std::sig_atomic_t stop_flag = 0;
int stop_pipe[2] = {-1, -1};
// A reload asked for and not yet taken; a byte in the pipe for each SIGHUP, to end a wait.
std::atomic<int> reload_asked{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
int reload_pipe[2] = {-1, -1};
// The steady clock at the first stop signal, in nanoseconds; 0 before it.
std::atomic<long long> stopped_at{0};
static_assert(std::atomic<long long>::is_always_lock_free, "set from a signal handler");

long long steady_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe, the steady clock's source
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void on_stop_signal(int) {
  const int saved_errno = errno;
  long long none = 0;
  stopped_at.compare_exchange_strong(none, steady_now());
  stop_flag = 1;
  if (stop_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

void on_reload_signal(int) {
  const int saved_errno = errno;
  reload_asked.store(1);
  if (reload_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(reload_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

void open_pipe(int (&ends)[2]) {
  if (ends[0] < 0 && pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) ends[0] = ends[1] = -1;
}

}  // namespace

void install_stop_handlers(Hangup hangup) {
  open_pipe(stop_pipe);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait ends at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  switch (hangup) {
    case Hangup::stops:  // a closed terminal: a clean stop
      break;
    case Hangup::reloads:
      open_pipe(reload_pipe);
      action.sa_handler = on_reload_signal;
      // Nothing need end for a reload, which waits for the end of the round: a call that can
      // go on goes on.
      action.sa_flags = SA_RESTART;
      break;
  }
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed pipe on standard output is a write error, not a death
}

bool stop_requested() {
  return stop_flag != 0;
}

int stop_fd() {
  return stop_pipe[0];
}

int reload_fd() {
  return reload_pipe[0];
}

bool take_reload() {
  // The pipe first: a SIGHUP after it is still asked for, and its byte ends the next wait.
  char bytes[64];
  while (reload_pipe[0] >= 0 && ::read(reload_pipe[0], bytes, sizeof bytes) > 0) {
  }
  return reload_asked.exchange(0) != 0;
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

std::chrono::steady_clock::time_point outputs_deadline() {
  using std::chrono::steady_clock;
  const long long signalled = stopped_at.load();
  if (signalled == 0) return steady_clock::now() + kOutputsEndTime;
  const auto since_boot = std::chrono::nanoseconds(signalled);
  // The steady clock counts from the same origin as CLOCK_MONOTONIC (libstdc++ on Linux).
  return steady_clock::time_point(std::chrono::duration_cast<steady_clock::duration>(since_boot)) +
         kOutputsStopTime;
}

std::chrono::steady_clock::time_point replaced_outputs_deadline() {
  const auto own = std::chrono::steady_clock::now() + kOutputsStopTime;
  return stopped_at.load() == 0 ? own : std::min(own, outputs_deadline());
}

}  // namespace kv::app

#include "app/line/line_wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace kv::app {

namespace {

Wait wait_for(int fd, short events, int stop_fd, int ms) {
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const int ready = poll(fds, stop_fd >= 0 ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready < 0 && errno == EINTR) continue;  // the stop descriptor tells a stop apart
    if (stop_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) return Wait::stopped;
    // An error or hang-up on the line is input too: reading it tells what happened.
    if (ready < 0 || fds[0].revents != 0) return Wait::input;
    if (left <= 0) return Wait::quiet;
  }
}

}  // namespace

Wait wait_for_input(int fd, int stop_fd, int ms) {
  return wait_for(fd, POLLIN, stop_fd, ms);
}

Wait wait_for_output(int fd, int stop_fd, int ms) {
  return wait_for(fd, POLLOUT, stop_fd, ms);
}

}  // namespace kv::app

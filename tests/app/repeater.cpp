/*
 * Relays bytes both ways between a master and the simulator on one background thread, holding each
 * answer back for the pace and queueing one chosen answer a second time. The constructor opens the
 * master's side before it starts the thread, whose loop keeps the two connections and a queue of
 * answers ordered by due time. Requests go upstream as soon as they are read. Other threads follow
 * the progress through two atomics, and the destructor ends the loop through a pipe.
 */
#include "tests/app/repeater.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <vector>

#include "tests/support/host/loopback.h"

namespace kv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds every run: a test that forgets to end its master still ends the repeater.
constexpr auto kLongestRun = std::chrono::minutes(5);

// Goes on after short writes and retries when interrupted or when a non-blocking descriptor is
// full; another error silently drops the rest.
void write_all(int fd, const unsigned char* bytes, std::size_t length) {
  for (std::size_t done = 0; done < length;) {
    const ssize_t put = ::write(fd, bytes + done, length - done);
    if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

// Leaves -1 behind, which makes a second close harmless and is how run() tells that a side is
// absent.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Repeater::Repeater(const sim::BackgroundSimulator& simulator, sim::Transport transport,
                   int repeated, int gap_ms, int pace_ms)
    : target(simulator), over(transport), repeated_answer(repeated), gap(gap_ms), pace(pace_ms) {
  if (pipe2(stop_pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the repeater");
  if (over == sim::Transport::pty) {
    std::string error;
    if (!master_side.open(error)) throw std::runtime_error(error);
  } else {
    listener = loopback_listener(4, listen_port);
    if (listener < 0) throw std::runtime_error("the repeater cannot listen on loopback");
  }
  worker = std::thread([this] { run(); });
}

Repeater::~Repeater() {
  const char stop = 's';
  if (::write(stop_pipe[1], &stop, 1) != 1) {
    // the thread ends at kLongestRun anyway
  }
  // Joined before the descriptors are closed, so that the loop cannot poll a number already closed
  // or reused.
  if (worker.joinable()) worker.join();
  close_fd(listener);
  close_fd(stop_pipe[0]);
  close_fd(stop_pipe[1]);
}

int Repeater::open_upstream() const {
  if (over == sim::Transport::pty) {
    const int fd = ::open(target.port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios raw{};
    if (fd >= 0 && tcgetattr(fd, &raw) == 0) {
      // Raw mode keeps the terminal layer from echoing or translating the binary frames.
      cfmakeraw(&raw);
      tcsetattr(fd, TCSANOW, &raw);
    }
    return fd;
  }
  const int fd = loopback_connect(target.tcp_port());
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void Repeater::run() {
  const Clock::time_point give_up = Clock::now() + kLongestRun;
  int master = over == sim::Transport::pty ? master_side.ptm_fd() : -1;
  int upstream = over == sim::Transport::pty ? open_upstream() : -1;
  // The answers on their way to the master, by when they are due.
  std::multimap<Clock::time_point, std::vector<unsigned char>> due;
  unsigned char bytes[1024];
  while (Clock::now() < give_up) {
    int wait_ms = 1000;
    if (!due.empty()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(due.begin()->first - Clock::now())
              .count();
      // Wakes when the earliest answer falls due; with less than a millisecond left the cast gives
      // 0, so the loop spins briefly instead of oversleeping.
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd fds[3] = {{stop_pipe[0], POLLIN, 0},
                     {master >= 0 ? master : listener, POLLIN, 0},
                     {upstream, POLLIN, 0}};
    if (poll(fds, upstream >= 0 ? 3 : 2, wait_ms) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) break;
    while (!due.empty() && Clock::now() >= due.begin()->first) {
      if (master >= 0) write_all(master, due.begin()->second.data(), due.begin()->second.size());
      due.erase(due.begin());
    }
    if (master < 0 && (fds[1].revents & POLLIN) != 0) {  // a master connects over TCP
      master = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (master >= 0) {
        const int one = 1;
        setsockopt(master, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        upstream = open_upstream();
        if (upstream < 0) close_fd(master);
      }
      // fds[2] was filled before this upstream existed, so the new pair waits for the next poll.
      continue;
    }
    if (master >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = ::read(master, bytes, sizeof bytes);
      if (got > 0 && upstream >= 0) {
        write_all(upstream, bytes, static_cast<std::size_t>(got));
      } else if (got <= 0 && over != sim::Transport::pty && errno != EAGAIN) {
        close_fd(master);  // the master went: its connection to the simulator goes too
        close_fd(upstream);
        // Answers still queued for the master that left must not reach the next one.
        due.clear();
        continue;
      }
    }
    if (upstream >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      // The simulator writes each answer at once: one read is one answer.
      const ssize_t got = ::read(upstream, bytes, sizeof bytes);
      if (got > 0 && master >= 0) {
        const std::vector<unsigned char> answer(bytes, bytes + got);
        const Clock::time_point first = Clock::now() + std::chrono::milliseconds(pace);
        // With a pace of 20 and a gap of 50, an answer read at 0 ms is due at 20 and its copy at
        // 70; another read at 30 is due at 50 and overtakes the copy. Equal times keep their order
        // of insertion.
        due.emplace(first, answer);
        if (++answer_count == repeated_answer) {
          due.emplace(first + std::chrono::milliseconds(gap), answer);
          repeated_copy_sent = true;
        }
      } else if (got == 0 && over != sim::Transport::pty) {
        close_fd(upstream);
        close_fd(master);
      }
    }
  }
  // The pseudo-terminal's descriptor came from master_side and is left to it.
  if (over != sim::Transport::pty) close_fd(master);
  close_fd(upstream);
}

}  // namespace kv::test

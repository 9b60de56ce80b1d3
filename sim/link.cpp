#include "sim/link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace kv::sim {
namespace {

// How long the rest of a started frame may take to arrive.
constexpr int kByteTimeoutMs = 500;
// A line without a byte for this long has ended its frame (RTU frames of unknown length, and
// settling after a garbled one). 3.5 characters at 9600 baud take 4 ms; the margin is for a
// loaded machine.
constexpr int kQuietMs = 20;
// Settling stops after this long even if the line never falls quiet.
constexpr int kSettleLimitMs = 1000;
constexpr std::size_t kReadChunk = 512;

// The line speeds a master may set, by their termios constant.
struct LineSpeed {
  int baud;
  speed_t constant;
};
constexpr LineSpeed kLineSpeeds[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// The silence that ends an RTU frame: 3.5 characters, and a fixed 1750 us above 19200 baud.
constexpr int kFastestTimedBaud = 19200;
constexpr std::chrono::microseconds kFastLineGap{1750};

bool refers_to_socket(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

// The data bits of a character, by their termios flag.
struct CharacterSize {
  tcflag_t flag;
  int bits;
};
constexpr CharacterSize kCharacterSizes[] = {{CS5, 5}, {CS6, 6}, {CS7, 7}, {CS8, 8}};

// The bits of one character in the framing a terminal is set to: start, data, parity, stop.
int bits_per_character(const termios& line) {
  int data = 8;
  for (const CharacterSize& size : kCharacterSizes) {
    if ((line.c_cflag & CSIZE) == size.flag) data = size.bits;
  }
  return 1 + data + ((line.c_cflag & PARENB) != 0 ? 1 : 0) + ((line.c_cflag & CSTOPB) != 0 ? 2 : 1);
}

// Waits until `when`, or less when `stop_fd` (if not -1) becomes readable: false then.
bool wait_until(std::chrono::steady_clock::time_point when, int stop_fd) {
  for (;;) {
    const auto left = when - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<std::time_t>(ns / 1000000000),
                        static_cast<long>(ns % 1000000000)};
    pollfd stop{stop_fd, POLLIN, 0};
    const int ready = ppoll(&stop, stop_fd >= 0 ? 1 : 0, &wait, nullptr);
    if (ready > 0 && (stop.revents & (POLLIN | POLLHUP)) != 0) return false;
  }
}

}  // namespace

Link::Link(int descriptor, Framing framing, bool owned)
    : fd(descriptor), frames(framing), owns_fd(owned), is_socket(refers_to_socket(descriptor)) {}

Link::~Link() {
  if (owns_fd && fd >= 0) ::close(fd);
}

Link::Fill Link::fill(int timeout_ms, int stop_fd) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int ready = poll(fds, stop_fd >= 0 ? 2 : 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      failure = std::strerror(errno);
      return Fill::failed;
    }
    if (stop_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) return Fill::stopped;
    if (ready == 0) return Fill::quiet;
    if (fds[0].revents == 0) continue;

    std::uint8_t chunk[kReadChunk];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      if (input.empty()) first_byte = Clock::now();
      input.insert(input.end(), chunk, chunk + got);
      return Fill::data;
    }
    if (got == 0 || (got < 0 && (errno == ECONNRESET || errno == EPIPE))) return Fill::closed;
    if (errno == EINTR || errno == EAGAIN) continue;
    failure = std::strerror(errno);
    return Fill::failed;
  }
}

// Discards the input until the line has been quiet for a while: the rest of a garbled frame
// is not taken for the start of the next request.
Link::Received Link::settle(int stop_fd) {
  const auto give_up = Clock::now() + std::chrono::milliseconds(kSettleLimitMs);
  for (;;) {
    input.clear();
    if (Clock::now() >= give_up) return Received::garbled;
    switch (fill(kQuietMs, stop_fd)) {
      case Fill::data:
        continue;
      case Fill::quiet:
        return Received::garbled;
      case Fill::closed:
        return Received::closed;
      case Fill::stopped:
        return Received::stopped;
      case Fill::failed:
        return Received::failed;
    }
  }
}

bool Link::at_line_speed() {
  if (baud_rate == 0) return true;
  termios line{};
  if (tcgetattr(fd, &line) != 0) {
    character = std::chrono::nanoseconds(10 * 1000000000LL / baud_rate);
    return true;
  }
  character = std::chrono::nanoseconds(bits_per_character(line) * 1000000000LL / baud_rate);
  for (const LineSpeed& speed : kLineSpeeds) {
    if (speed.baud == baud_rate) return cfgetispeed(&line) == speed.constant;
  }
  return false;
}

Link::Received Link::take(std::size_t length, Frame& request, int stop_fd) {
  if (!at_line_speed()) {
    input.clear();
    return Received::garbled;
  }
  if (baud_rate > 0) {
    // On the line the request is whole once its last character has come and the line has
    // been quiet for the gap that ends a frame.
    const std::chrono::nanoseconds gap =
        baud_rate > kFastestTimedBaud ? std::chrono::nanoseconds(kFastLineGap) : character * 7 / 2;
    const Clock::time_point whole = first_byte + character * static_cast<long>(length) + gap;
    if (!wait_until(whole, stop_fd)) return Received::stopped;
    first_byte = Clock::now();  // what follows in the input comes after it
  }
  request = frame_at(frames, input.data(), length);
  input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
  return Received::request;
}

Link::Received Link::receive(Frame& request, int stop_fd) {
  for (;;) {
    const ScanResult head = scan_frame(frames, input.data(), input.size());
    Fill filled = Fill::data;
    switch (head.scan) {
      case Scan::complete:
        return take(head.length, request, stop_fd);
      case Scan::garbled:
        return settle(stop_fd);
      case Scan::broken:
        return Received::closed;
      case Scan::need_more:
        filled = fill(input.empty() ? -1 : kByteTimeoutMs, stop_fd);
        // A frame cut short: on a serial line the next one may follow; a stream is out of step.
        if (filled == Fill::quiet) {
          if (frames == Framing::modbus_tcp) return Received::closed;
          input.clear();
          return Received::garbled;
        }
        break;
      case Scan::until_quiet:
        filled = fill(kQuietMs, stop_fd);
        if (filled == Fill::quiet) {
          const ScanResult whole = scan_quiet_rtu(input.data(), input.size());
          if (whole.scan == Scan::complete) return take(whole.length, request, stop_fd);
          input.clear();
          return Received::garbled;
        }
        if (filled == Fill::data && input.size() > MODBUS_RTU_MAX_ADU_LENGTH)
          return settle(stop_fd);
        break;
    }
    switch (filled) {
      case Fill::data:
      case Fill::quiet:
        break;
      case Fill::closed:
        return Received::closed;
      case Fill::stopped:
        return Received::stopped;
      case Fill::failed:
        return Received::failed;
    }
  }
}

bool Link::send(const std::vector<std::uint8_t>& frame, int stop_fd) {
  if (baud_rate == 0) return write_all(frame.data(), frame.size());
  // Each byte goes once its character has gone by on the line; those that a late wake-up
  // finds due go together.
  const Clock::time_point start = Clock::now();
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const auto due = std::min<std::size_t>(
        frame.size(), static_cast<std::size_t>((Clock::now() - start) / character));
    if (due > sent) {
      if (!write_all(frame.data() + sent, due - sent)) return false;
      sent = due;
      continue;
    }
    if (!wait_until(start + character * static_cast<long>(sent + 1), stop_fd)) return true;
  }
  return true;
}

bool Link::write_all(const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    // A master that has gone away must not end the simulator with SIGPIPE.
    const ssize_t written =
        is_socket ? ::send(fd, bytes, length, MSG_NOSIGNAL) : ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failure = std::strerror(errno);
      return false;
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace kv::sim

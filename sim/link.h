#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/frames.h"

namespace kv::sim {

// One byte stream between the simulator and a master: a serial line, a pseudo-terminal or a
// TCP connection. It cuts the input into requests in its framing and writes answers.
class Link {
 public:
  // `fd` is closed with the link when the link owns it.
  Link(int fd, Framing framing, bool owns_fd);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  enum class Received {
    request,  // `request` holds it
    garbled,  // a request with a bad CRC or cut short; the line has settled since
    closed,   // the master has gone, or its stream is out of step
    stopped,  // `stop_fd` became readable
    failed,   // a read error: error() says which
  };

  // Waits for the next request, or until `stop_fd` (if not -1) becomes readable.
  Received receive(Frame& request, int stop_fd);
  // Writes the frame whole; at a line's pace (line_speed) until `stop_fd` becomes readable.
  bool send(const std::vector<std::uint8_t>& frame, int stop_fd = -1);

  // A pseudo-terminal carries bytes at once, whatever speed its master set. With a speed (in
  // baud) the link is a line at that speed: it takes a request only when the terminal is set to
  // it, and reads any other as garbled, as a unit at another speed would read noise; it holds
  // each request for the time its characters take on the line (in the framing the master set:
  // start bit, data bits, parity, stop bits) and the 3.5 characters of silence that end it; and
  // it lets an answer's bytes out one character time after the other. 0: any speed, at once.
  void line_speed(int baud) { baud_rate = baud; }

  Framing framing() const { return frames; }
  const std::string& error() const { return failure; }

 private:
  enum class Fill { data, quiet, closed, stopped, failed };
  Fill fill(int timeout_ms, int stop_fd);
  Received settle(int stop_fd);
  Received take(std::size_t length, Frame& request, int stop_fd);
  // At the line's speed (or at any, without one); the time of one character then.
  bool at_line_speed();
  bool write_all(const std::uint8_t* bytes, std::size_t length);

  using Clock = std::chrono::steady_clock;
  int fd;
  Framing frames;
  bool owns_fd;
  bool is_socket;
  int baud_rate = 0;
  std::chrono::nanoseconds character{0};
  // When the first byte of the input came: the request's first character on the line.
  Clock::time_point first_byte;
  std::vector<std::uint8_t> input;
  std::string failure;
};

}  // namespace kv::sim

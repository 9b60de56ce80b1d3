#pragma once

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
  bool send(const std::vector<std::uint8_t>& frame);

  // A pseudo-terminal carries bytes whatever speed its master set, where a unit at another
  // speed would read noise: with a speed (in baud) the link takes a request only when the
  // terminal is set to it, and reads any other as garbled. 0: any speed.
  void expect_speed(int baud) { expected_baud = baud; }

  Framing framing() const { return frames; }
  const std::string& error() const { return failure; }

 private:
  enum class Fill { data, quiet, closed, stopped, failed };
  Fill fill(int timeout_ms, int stop_fd);
  Received settle(int stop_fd);
  Received take(std::size_t length, Frame& request);
  bool at_expected_speed() const;

  int fd;
  Framing frames;
  bool owns_fd;
  bool is_socket;
  int expected_baud = 0;
  std::vector<std::uint8_t> input;
  std::string failure;
};

}  // namespace kv::sim

#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kv::test {

// A bare TCP connection to a server on loopback (127.0.0.1, or ::1), for requests written by
// hand: whole, dripped, or none at all. `from` is another loopback address of its own
// ("127.0.0.2"), so that a test has clients of several addresses; `receive_buffer` the bytes
// its socket keeps unread (0: the system's), as a client that reads nothing sets it small.
class TcpClient {
 public:
  TcpClient(int port, bool ipv6 = false, const char* from = nullptr, int receive_buffer = 0);
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool connected() const { return fd >= 0; }
  bool send(const std::string& text);
  // Everything until the server closes, or nothing when it has not closed within `timeout`.
  std::optional<std::string> read_to_end(std::chrono::milliseconds timeout);
  // Whether the server closed the connection within `timeout` (reading what comes).
  bool closed_within(std::chrono::milliseconds timeout);
  // What comes until `marker` has come, the server closes or `timeout` has passed.
  std::string read_until(const std::string& marker, std::chrono::milliseconds timeout);

 private:
  int fd = -1;
};

// A loopback port that something else holds: bound and listening while the object lives.
class HeldPort {
 public:
  HeldPort();  // throws std::runtime_error when no port can be had
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int port = 0;

 private:
  int fd = -1;
};

// A whole answer to GET `path` ("HTTP/1.1 200 OK\r\n...", headers and body) within `timeout`,
// or nothing.
std::optional<std::string> http_answer(int port, const std::string& path,
                                       std::chrono::milliseconds timeout, bool ipv6 = false);

// The body of an answer, or nothing unless its status is 200.
std::optional<std::string> body_if_ok(const std::optional<std::string>& answer);

}  // namespace kv::test

/*
 * Opens loopback TCP connections, sends hand-written bytes and collects what comes back under a
 * deadline. A TcpClient owns one descriptor, left at -1 when its constructor fails, and sending or
 * reading then gives false or an empty result. http_answer chains connecting, sending and
 * read_to_end, and body_if_ok takes its result. HeldPort instead occupies a port through
 * loopback_listener.
 */
#include "tests/support/host/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "tests/support/host/loopback.h"

namespace kv::test {

TcpClient::TcpClient(int port, bool ipv6, const char* from, int receive_buffer) {
  fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // Set before connecting, because TCP settles its window scaling in the handshake.
  if (receive_buffer > 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  int status = -1;
  if (from != nullptr && !ipv6) {
    // The source port stays 0, so the kernel picks one and only the address is fixed.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      close(fd);
      fd = -1;
      return;
    }
  }
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    status = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    status = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (status != 0) {
    close(fd);
    fd = -1;
  }
}

TcpClient::~TcpClient() {
  if (fd >= 0) close(fd);
}

bool TcpClient::send(const std::string& text) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the whole
  // test process.
  return fd >= 0 &&
         ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::optional<std::string> TcpClient::read_to_end(std::chrono::milliseconds timeout) {
  if (fd < 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::string got;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd wait{fd, POLLIN, 0};
    // A timeout or an interrupting signal goes round again, and the time left, computed anew,
    // decides when to give up.
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[16384];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count == 0) return got;
    if (count < 0) return got.empty() ? std::nullopt : std::optional<std::string>(got);
    got.append(buffer, static_cast<std::size_t>(count));
  }
}

bool TcpClient::closed_within(std::chrono::milliseconds timeout) {
  return read_to_end(timeout).has_value();
}

std::string TcpClient::read_until(const std::string& marker, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::string got;
  // Searching all the text so far finds a marker split between two reads; bytes after it in the
  // same read are returned too.
  while (fd >= 0 && got.find(marker) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[16384];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    got.append(buffer, static_cast<std::size_t>(count));
  }
  return got;
}

// `port` must stay declared before `fd`: its initializer 0 runs first, then loopback_listener
// stores the real port. In the other order the 0 would overwrite it.
HeldPort::HeldPort() : fd(loopback_listener(1, port)) {
  if (fd < 0) throw std::runtime_error("no loopback port to hold");
}

HeldPort::~HeldPort() {
  close(fd);
}

std::optional<std::string> http_answer(int port, const std::string& path,
                                       std::chrono::milliseconds timeout, bool ipv6) {
  TcpClient client(port, ipv6);
  // "Connection: close" asks the server to close after answering, which is what ends read_to_end.
  if (!client.send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")) {
    return std::nullopt;
  }
  return client.read_to_end(timeout);
}

std::optional<std::string> body_if_ok(const std::optional<std::string>& answer) {
  if (!answer || answer->rfind("HTTP/1.1 200 ", 0) != 0) return std::nullopt;
  // The blank line ends the headers: in "HTTP/1.1 200 OK\r\n\r\nhi" it is found at 15, so the body
  // starts at 19.
  const std::size_t body = answer->find("\r\n\r\n");
  if (body == std::string::npos) return std::nullopt;
  return answer->substr(body + 4);
}

}  // namespace kv::test

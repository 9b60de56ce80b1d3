/*
 * Opens a listening TCP socket and turns each accepted connection into a Link for the simulator.
 * The listen factory resolves the address, binds the first candidate that works and records the
 * address really bound before handing the listener out. After that next_link blocks until a master
 * connects, a stop is asked for or the socket fails.
 */
#include "sim/tcp_listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kv::sim {
namespace {

// Connections the system may queue while the current master is being served.
constexpr int kBacklog = 4;

}  // namespace

TcpListener::~TcpListener() {
  if (fd >= 0) ::close(fd);
}

// Tries the resolved addresses in order, IPv4 or IPv6, and keeps the first that both binds and
// listens.
std::unique_ptr<TcpListener> TcpListener::listen(const ListenAddress& address, Framing framing,
                                                 std::string& error) {
  const std::string where = address.host + " port " + std::to_string(address.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int looked_up =
      getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
  if (looked_up != 0) {
    error = "cannot listen on " + where + ": " + gai_strerror(looked_up);
    return nullptr;
  }
  int socket_fd = -1;
  // Saved at the point of failure because the later clean-up calls may overwrite errno. Only the
  // last candidate's error is reported.
  int last_error = 0;
  for (const addrinfo* candidate = found; candidate != nullptr && socket_fd < 0;
       candidate = candidate->ai_next) {
    socket_fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                         candidate->ai_protocol);
    if (socket_fd < 0) {
      last_error = errno;
      continue;
    }
    const int on = 1;
    // Lets a restarted simulator bind its port again while old connections linger in TIME_WAIT.
    setsockopt(socket_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket_fd, candidate->ai_addr, candidate->ai_addrlen) != 0 ||
        ::listen(socket_fd, kBacklog) != 0) {
      last_error = errno;
      ::close(socket_fd);
      // Back to -1 so that the loop goes on to the next candidate.
      socket_fd = -1;
    }
  }
  freeaddrinfo(found);
  if (socket_fd < 0) {
    error = "cannot listen on " + where + ": " + std::strerror(last_error);
    return nullptr;
  }
  // From here the listener owns the socket, so returning null below also closes it.
  std::unique_ptr<TcpListener> listener(new TcpListener(socket_fd, framing));
  if (!listener->name_bound_address(error)) return nullptr;
  return listener;
}

// Asks the system instead of repeating the request, because port 0 becomes a real port only once
// bound.
bool TcpListener::name_bound_address(std::string& error) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      getnameinfo(reinterpret_cast<sockaddr*>(&local), length, host, sizeof host, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    error = std::string("cannot name the listening address: ") + std::strerror(errno);
    return false;
  }
  bound_port = std::atoi(service);  // digits: NI_NUMERICSERV
  const bool v6 = local.ss_family == AF_INET6;
  bound = (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + service;
  return true;
}

Endpoint::Next TcpListener::next_link(int stop_fd, std::unique_ptr<Link>& link,
                                      std::string& error) {
  for (;;) {
    // A stop descriptor of -1 is left out by passing a count of 1; its entry then keeps zero
    // events.
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int ready = poll(fds, stop_fd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      error = std::string("cannot wait for a connection: ") + std::strerror(errno);
      return Next::failed;
    }
    // Checked before accepting, so a stop wins over a waiting master. A hang-up counts as well, as
    // when the writing end of a pipe is closed.
    if (stop_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) return Next::stopped;
    // Error events also pass on to accept4, whose errno then gives the reason.
    if (fds[0].revents == 0) continue;

    const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // A master that gave up before it was accepted is no failure of the listener.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EPROTO) continue;
      error = std::string("cannot accept a connection: ") + std::strerror(errno);
      return Next::failed;
    }
    // Answers are small and go out one by one: no waiting to fill a segment.
    const int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The listener keeps no copy of the connection's descriptor; only the link has it from here
    // on.
    link = std::make_unique<Link>(connection, framing, true);
    return Next::link;
  }
}

}  // namespace kv::sim

#pragma once

#include <memory>
#include <string>

#include "sim/endpoint.h"

namespace kv::sim {

struct ListenAddress {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free port, chosen by the system
};

// A listening TCP socket: each connection is a link in `framing`, served one at a time; the
// next master waits in the backlog until the current one has gone.
class TcpListener : public Endpoint {
 public:
  ~TcpListener() override;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Null, with the reason in `error`, when the address cannot be bound.
  static std::unique_ptr<TcpListener> listen(const ListenAddress& address, Framing framing,
                                             std::string& error);

  // The address and port bound, "HOST:PORT" with the host as a number.
  const std::string& address() const { return bound; }
  int port() const { return bound_port; }

  Next next_link(int stop_fd, std::unique_ptr<Link>& link, std::string& error) override;
  bool takes_connections() const override { return true; }

 private:
  TcpListener(int descriptor, Framing link_framing) : fd(descriptor), framing(link_framing) {}
  bool name_bound_address(std::string& error);

  int fd;
  Framing framing;
  std::string bound;
  int bound_port = 0;
};

}  // namespace kv::sim

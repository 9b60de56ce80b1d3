#pragma once

#include <memory>
#include <string>

#include "sim/link.h"

namespace kv::sim {

// Where the simulator meets its masters: a serial line, answered on for as long as it lasts,
// or a TCP listener, which hands out one connection after the other.
class Endpoint {
 public:
  virtual ~Endpoint() = default;

  enum class Next { link, stopped, failed };

  // The link to serve next, waiting for a master where there is none yet; the reason in
  // `error` when failed.
  virtual Next next_link(int stop_fd, std::unique_ptr<Link>& link, std::string& error) = 0;

  // True when a link that ends is followed by the next one (a master reconnects); false when
  // its end is the end of the line.
  virtual bool takes_connections() const = 0;
};

}  // namespace kv::sim

/*
 * Turns a listen option into a host and port and back into text, leaving the syntax to HostPort
 * and parse_host_port and adding the error message for the person who typed it.
 */
#include "app/web/listen_address.h"

#include "app/base/net_address.h"
#include "app/base/text_checks.h"

namespace kv::app {

std::string ListenAddress::text() const {
  return HostPort{host, port}.text();
}

std::optional<ListenAddress> parse_listen_address(const std::string& listen,
                                                  const std::string& option, std::string& error) {
  const std::optional<HostPort> address = parse_host_port(listen, {"127.0.0.1", 1});
  if (!address) {
    error = option +
            " must be [HOST:]PORT with a port of 1 to 65535, an IPv6 host in brackets (e.g. "
            "[::1]:9120), not " +
            quoted_text(listen);
    // `error` is written on this path only.
    return std::nullopt;
  }
  return ListenAddress{address->host, static_cast<std::uint16_t>(address->port)};
}

}  // namespace kv::app

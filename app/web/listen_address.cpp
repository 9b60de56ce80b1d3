/*
 * Splits a listen option at its last colon, checks the port and then the host, and reports a
 * failed check through one shared message; text() joins the parts again.
 */
#include "app/web/listen_address.h"

#include <cstdlib>

namespace kv::app {
namespace {

std::optional<ListenAddress> refused(const std::string& option, const std::string& listen,
                                     std::string& error) {
  error = option +
          " must be [HOST:]PORT with a port of 1 to 65535, an IPv6 host in brackets (e.g. "
          "[::1]:9120), not \"" +
          listen + "\"";
  return std::nullopt;
}

}  // namespace

std::string ListenAddress::text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<ListenAddress> parse_listen_address(const std::string& listen,
                                                  const std::string& option, std::string& error) {
  std::string host = "127.0.0.1";
  std::string port = listen;
  // "[::1]:9120" splits into "[::1]" and "9120"; "9120" and ":9120" keep the default host.
  const std::size_t colon = listen.rfind(':');
  if (colon != std::string::npos) {
    port = listen.substr(colon + 1);
    if (colon > 0) host = listen.substr(0, colon);
  }
  char* end = nullptr;
  const long number = std::strtol(port.c_str(), &end, 10);
  // strtol alone would accept a blank or a sign before the digits. A number too long for it comes
  // back as LONG_MAX and fails the range.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || *end != '\0' ||
      number < 1 || number > 65535) {
    return refused(option, listen, error);
  }
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  // "::1" splits into ":" and "1" and is refused here, since a colon in the host needs brackets.
  if (host.empty() || host.find_first_of(" /,[]") != std::string::npos ||
      (!bracketed && host.find(':') != std::string::npos)) {
    return refused(option, listen, error);
  }
  return ListenAddress{host, static_cast<std::uint16_t>(number)};
}

}  // namespace kv::app

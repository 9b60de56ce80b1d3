#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv::app {

// Where a server of kvhost listens: `[HOST:]PORT`, HOST 127.0.0.1 unless given, an IPv6
// address in brackets ("[::1]:9120").
struct ListenAddress {
  std::string host;  // without brackets
  std::uint16_t port = 0;

  // HOST:PORT as given back to a person, IPv6 in brackets.
  std::string text() const;
};

// The address of `listen`, or nothing with `error` naming `option` (e.g. "--metrics-listen").
std::optional<ListenAddress> parse_listen_address(const std::string& listen,
                                                  const std::string& option, std::string& error);

}  // namespace kv::app

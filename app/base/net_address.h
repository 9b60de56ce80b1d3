#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

// The addresses of kvhost's peers and of its own servers, read one way for all: HOST:PORT as
// the gateways, the servers and the simulator take it, and the URLs of the MQTT broker and of
// InfluxDB, both through libcurl's URL API (an IPv6 host in brackets). Nothing is looked up.

struct HostPort {
  std::string host;  // a name or an address; an IPv6 address without its brackets
  int port = 0;

  // HOST:PORT again, an IPv6 host in brackets.
  std::string text() const;
};

// How HOST:PORT is written where it is taken.
struct HostPortForm {
  const char* default_host = nullptr;  // given: the host may be left out ("PORT", ":PORT")
  int lowest_port = 1;                 // 0 where the system chooses a free port
};

// The host and port of `text`; nothing when it is not one of `form`.
std::optional<HostPort> parse_host_port(std::string_view text, const HostPortForm& form = {});

struct Url {
  std::string scheme;  // in lower case
  std::string host;    // an IPv6 address without its brackets
  int port = 0;        // 0 when the URL names none
  std::string path;    // "/" when the URL has none
  std::string query;   // without its "?"; empty when the URL has none
  bool fragment = false;
  std::string text;  // the URL as libcurl writes it back
};

// Why a text is no URL. `text` is what libcurl says, or for a port of 0 or none after its
// colon, that the port must be 1 to 65535; it never repeats the URL, which may hold a password.
enum class UrlFault {
  characters,   // a space, a control character or a byte beyond ASCII
  scheme,       // no SCHEME:// at its start
  credentials,  // a user or a password before the host
  port,
  form,  // anything else libcurl refuses: no host, a bad host, ...
};
struct UrlError {
  UrlFault fault = UrlFault::form;
  std::string text;
};

std::optional<Url> parse_url(std::string_view text, UrlError& error);

}  // namespace kv::app

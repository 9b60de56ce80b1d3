#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/web/listen_address.h"

namespace kv::app {

// One request as the server read it whole: headers within the time limit, a bounded body.
struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // the target up to "?"
  std::string query;   // after "?", undecoded; empty without one
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string peer;  // the client's address, without its port
  bool secure = false;

  // The value of the first header `name` (lower case), or empty.
  std::string_view header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The bounds every peer is held to.
struct ServerLimits {
  // From the first wait for a request to its last byte (headers and body): an idle or slowly
  // dripping client is closed after it.
  std::chrono::milliseconds request_time{5000};
  // For the whole of one answer to be taken by the client.
  std::chrono::milliseconds answer_time{30000};
  // Open connections; at the cap the one that has waited longest for its request makes room.
  std::size_t connections = 64;
  std::size_t header_bytes = 8 * 1024;
  std::size_t body_bytes = 16 * 1024;
};

// An HTTP/1.1 server (Boost.Beast) on a thread of its own: it reads each request whole within
// the limits, hands it to the handler on that thread and writes the answer. The handler must
// be quick and must not wait on polling: it reads what the outputs last stored.
class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens at once; throws std::runtime_error naming the address when it cannot.
  HttpServer(const ListenAddress& address, Handler handler, ServerLimits limits = {});
  // Stops at once: open connections are closed, an answer under way is cut.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port listened on (the one asked for, or the one given for port 0).
  std::uint16_t port() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace kv::app

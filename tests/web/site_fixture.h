#pragma once

// The site's pages in process: a site of one unit, "east", served by an HTTP server on a free
// loopback port, with an operator who may command and a viewer who may only look; and requests
// written by hand, from any loopback address.
#include <chrono>
#include <optional>
#include <string>

#include "app/web/http_server.h"
#include "app/web/passwords.h"
#include "app/web/site_state.h"
#include "app/web/web_site.h"
#include "tests/support/host/http_client.h"

namespace kv::test {

inline constexpr std::chrono::seconds kWebAnswer{20};  // a login hashes: slow under sanitizers

inline app::WebSiteOptions web_site_options() {
  app::WebSiteOptions chosen;
  chosen.users["alice"].hash = app::hash_password("wonderland").value_or("");
  chosen.users["guard"] = {app::hash_password("look only").value_or(""), false};
  return chosen;
}

struct WebSiteFixture {
  explicit WebSiteFixture(app::WebSiteOptions options = web_site_options(),
                          app::ServerLimits limits = {})
      : state({{"east", 1}}),
        pages(std::move(options), state, nullptr),
        server({"127.0.0.1", 0}, handler(), limits) {
    pages.serve_on(server);
  }
  app::HttpServer::Handler handler() {
    return [this](const app::HttpRequest& request, const app::HttpServer::Respond& respond) {
      pages.handle(request, respond);
    };
  }
  int port() const { return server.port(); }

  app::SiteState state;
  app::WebSite pages;
  app::HttpServer server;
};

// A request that closes its connection once answered; `cookie` the session's token, or empty.
inline std::string web_request(const std::string& method, const std::string& path,
                               const std::string& cookie = "", const std::string& body = "") {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n";
  if (!cookie.empty()) text += "Cookie: kvhost_session=" + cookie + "\r\n";
  if (method == "POST") {
    text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n";
  }
  return text + "\r\n" + body;
}

// The whole answer to `request`, sent on a connection of its own from `from`; empty when none
// came within `timeout`.
inline std::string web_exchange(int port, const std::string& request, const char* from = nullptr,
                                std::chrono::milliseconds timeout = kWebAnswer) {
  TcpClient client(port, false, from);
  if (!client.send(request)) return {};
  return client.read_to_end(timeout).value_or("");
}

// The hexadecimal digits that follow `before` in `text`, or empty.
inline std::string hex_after(const std::string& text, const std::string& before) {
  const std::size_t start = text.find(before);
  if (start == std::string::npos) return {};
  const std::size_t from = start + before.size();
  const std::size_t end = text.find_first_not_of("0123456789abcdef", from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The session token of a login, or empty.
inline std::string web_login(int port, const std::string& user, const std::string& password,
                             const char* from = nullptr) {
  const std::string answer = web_exchange(
      port, web_request("POST", "/login", "", "username=" + user + "&password=" + password), from);
  return hex_after(answer, "Set-Cookie: kvhost_session=");
}

// The status of an answer ("HTTP/1.1 200 OK..." is 200), 0 for none.
inline int status_of(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

}  // namespace kv::test

// The site's live stream and its session, in process over loopback: a stream needs a session,
// and ends, its connection closed, once that session has been logged out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/web/http_server.h"
#include "app/web/passwords.h"
#include "app/web/site_state.h"
#include "app/web/web_site.h"
#include "tests/support/host/http_client.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kAnswer = 20s;  // a login hashes its password: slow under the sanitizers and qemu

// The site of one unit, its pages served by an HTTP server on a free loopback port.
struct Site {
  Site() : state({{"east", 1}}), pages(options(), state, nullptr), server(address(), handler()) {
    pages.serve_on(server);
  }
  static app::WebSiteOptions options() {
    app::WebSiteOptions chosen;
    chosen.users["alice"].hash = app::hash_password("wonderland").value_or("");
    return chosen;
  }
  static app::ListenAddress address() { return {"127.0.0.1", 0}; }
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

// The whole answer to `request`, sent on a connection of its own.
std::string exchange(int port, const std::string& request) {
  TcpClient client(port);
  if (!client.send(request)) return {};
  return client.read_to_end(kAnswer).value_or("");
}

// The hexadecimal digits that follow `before` in `text`, or empty.
std::string hex_after(const std::string& text, const std::string& before) {
  const std::size_t start = text.find(before);
  if (start == std::string::npos) return {};
  const std::size_t from = start + before.size();
  const std::size_t end = text.find_first_not_of("0123456789abcdef", from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

TEST(WebLiveStream, NeedsASessionAndEndsWithItsLogout) {
  Site site;
  const std::string refused =
      exchange(site.port(), "GET /events HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(refused.rfind("HTTP/1.1 401 ", 0), 0u) << refused;

  const std::string body = "username=alice&password=wonderland";
  const std::string login =
      exchange(site.port(),
               "POST /login HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string token = hex_after(login, "Set-Cookie: kvhost_session=");
  ASSERT_EQ(token.size(), 64u) << login;
  const std::string cookie = "Cookie: kvhost_session=" + token + "\r\n";
  const std::string page =
      exchange(site.port(), "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + cookie + "\r\n");
  const std::string csrf = hex_after(page, "name=\"csrf\" value=\"");
  ASSERT_FALSE(csrf.empty()) << page;

  TcpClient stream(site.port());
  ASSERT_TRUE(stream.send("GET /events HTTP/1.1\r\nHost: h\r\n" + cookie + "\r\n"));
  // Another stream of the same session, that the logout ends too.
  TcpClient unit_stream(site.port());
  ASSERT_TRUE(unit_stream.send("GET /events?unit=east HTTP/1.1\r\nHost: h\r\n" + cookie + "\r\n"));
  EXPECT_FALSE(stream.closed_within(1s)) << "a stream with its session stays open";

  const std::string form = "csrf=" + csrf;
  const std::string logout = exchange(
      site.port(), "POST /logout HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + cookie +
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(form.size()) + "\r\n\r\n" + form);
  EXPECT_EQ(logout.rfind("HTTP/1.1 303 ", 0), 0u) << logout;
  EXPECT_TRUE(stream.closed_within(5s)) << "the heartbeat is 15 s away: the logout ends it";
  EXPECT_TRUE(unit_stream.closed_within(5s));
  const std::string again = exchange(
      site.port(), "GET /events HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + cookie + "\r\n");
  EXPECT_EQ(again.rfind("HTTP/1.1 401 ", 0), 0u) << again;
}

}  // namespace
}  // namespace kv::test

// The site's live stream and its session, in process over loopback: a stream needs a session,
// and ends, its connection closed, once that session has been logged out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/web/site_fixture.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

TEST(WebLiveStream, NeedsASessionAndEndsWithItsLogout) {
  WebSiteFixture site;
  const std::string refused = web_exchange(site.port(), web_request("GET", "/events"));
  EXPECT_EQ(refused.rfind("HTTP/1.1 401 ", 0), 0u) << refused;

  const std::string token = web_login(site.port(), "alice", "wonderland");
  ASSERT_EQ(token.size(), 64u);
  const std::string cookie = "Cookie: kvhost_session=" + token + "\r\n";
  const std::string page = web_exchange(site.port(), web_request("GET", "/", token));
  const std::string csrf = hex_after(page, "name=\"csrf\" value=\"");
  ASSERT_FALSE(csrf.empty()) << page;

  TcpClient stream(site.port());
  ASSERT_TRUE(stream.send("GET /events HTTP/1.1\r\nHost: h\r\n" + cookie + "\r\n"));
  // Another stream of the same session, that the logout ends too.
  TcpClient unit_stream(site.port());
  ASSERT_TRUE(unit_stream.send("GET /events?unit=east HTTP/1.1\r\nHost: h\r\n" + cookie + "\r\n"));
  EXPECT_FALSE(stream.closed_within(1s)) << "a stream with its session stays open";

  const std::string form = "csrf=" + csrf;
  const std::string logout = web_exchange(site.port(), web_request("POST", "/logout", token, form));
  EXPECT_EQ(logout.rfind("HTTP/1.1 303 ", 0), 0u) << logout;
  EXPECT_TRUE(stream.closed_within(5s)) << "the heartbeat is 15 s away: the logout ends it";
  EXPECT_TRUE(unit_stream.closed_within(5s));
  const std::string again = web_exchange(site.port(), web_request("GET", "/events", token));
  EXPECT_EQ(again.rfind("HTTP/1.1 401 ", 0), 0u) << again;
}

}  // namespace
}  // namespace kv::test

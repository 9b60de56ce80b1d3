// The site's pages against clients that try to hold the server, in process over loopback: the
// operator is still served while others, without a login or with a viewer's, take all they can.
// Each attacker comes from a loopback address of its own (127.0.0.2 and up), the operator
// from 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/host/temporary_folder.h"
#include "tests/web/site_fixture.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// 64 connections without a login, each asking 40 times in one go for the 200 KB charting
// script and reading nothing (a receive buffer of 4 KB), and one more before each of the
// operator's probes to take whatever room was made: the login page is still answered, every
// time.
TEST(WebRoom, TheLoginPageAnswersWhileUnreadPipelinedConnectionsHoldWhatTheyCan) {
  TemporaryFolder folder("kvhost-web-room");
  app::WebSiteOptions options = web_site_options();
  options.chart_library = folder.file("chart.min.js", std::string(200 * 1024, 'x'));
  WebSiteFixture site(options);
  std::string pipelined;
  for (int i = 0; i < 40; ++i) pipelined += "GET /assets/chart.js HTTP/1.1\r\nHost: h\r\n\r\n";
  std::vector<std::unique_ptr<TcpClient>> attack;
  const auto hold = [&] {
    attack.push_back(std::make_unique<TcpClient>(site.port(), false, "127.0.0.2", 4096));
    attack.back()->send(pipelined);
  };
  for (int i = 0; i < 64; ++i) hold();
  int answered = 0;
  for (int probe = 0; probe < 38; ++probe) {
    hold();
    // Within moments, however loaded the machine (the sanitizers, the emulator): a held server
    // never answers before the attackers let go (its bound on an unread answer is 10 s).
    const std::string answer = web_exchange(site.port(), web_request("GET", "/login"), nullptr, 5s);
    if (status_of(answer) == 200) ++answered;
  }
  std::printf("the login page answered %d of 38 probes\n", answered);
  EXPECT_EQ(answered, 38);
}

// One viewer's session asks for every stream there is: the operator's own still opens.
TEST(WebRoom, OneSessionCannotTakeEveryStream) {
  WebSiteFixture site;
  const std::string viewer = web_login(site.port(), "guard", "look only", "127.0.0.3");
  ASSERT_EQ(viewer.size(), 64u);
  std::vector<std::unique_ptr<TcpClient>> streams;
  int opened = 0;
  for (int i = 0; i < 16; ++i) {
    streams.push_back(std::make_unique<TcpClient>(site.port(), false, "127.0.0.3"));
    streams.back()->send("GET /events HTTP/1.1\r\nHost: h\r\nCookie: kvhost_session=" + viewer +
                         "\r\n\r\n");
    if (status_of(streams.back()->read_until("\r\n\r\n", 5s)) == 200) ++opened;
  }
  const std::string mine = web_login(site.port(), "alice", "wonderland");
  ASSERT_EQ(mine.size(), 64u);
  TcpClient stream(site.port());
  stream.send("GET /events HTTP/1.1\r\nHost: h\r\nCookie: kvhost_session=" + mine + "\r\n\r\n");
  const int status = status_of(stream.read_until("\r\n\r\n", 5s));
  std::printf("the viewer's session opened %d of 16 streams; the operator's stream: %d\n", opened,
              status);
  EXPECT_EQ(status, 200);
  EXPECT_LT(opened, 16);
}

// A burst of 30 logins from one address: one password is checked at a time for it, and the
// rest are told to wait.
TEST(WebRoom, OneAddressHasOnePasswordCheckedAtATime) {
  WebSiteFixture site;
  std::vector<std::unique_ptr<TcpClient>> burst;
  const std::string wrong =
      web_request("POST", "/login", "", "username=alice&password=not+the+password");
  for (int i = 0; i < 30; ++i) {
    burst.push_back(std::make_unique<TcpClient>(site.port(), false, "127.0.0.4"));
    burst.back()->send(wrong);
  }
  int checked = 0;
  int waited = 0;
  for (const std::unique_ptr<TcpClient>& client : burst) {
    const int status = status_of(client->read_to_end(kWebAnswer).value_or(""));
    if (status == 401) ++checked;
    if (status == 429) ++waited;
  }
  std::printf("a burst of 30 logins from one address: %d checked, %d told to wait\n", checked,
              waited);
  EXPECT_EQ(checked, 1);
}

// Logins from many addresses at once leave the pages that read the history served.
TEST(WebRoom, ALoginFloodLeavesTheAlarmsPageServed) {
  TemporaryFolder folder("kvhost-web-room");
  app::WebSiteOptions options = web_site_options();
  options.history = folder / "history.db";  // none there: the page says so
  WebSiteFixture site(options);
  const std::string mine = web_login(site.port(), "alice", "wonderland");
  ASSERT_EQ(mine.size(), 64u);
  std::vector<std::unique_ptr<TcpClient>> flood;
  std::vector<std::string> addresses;
  for (int i = 1; i <= 20; ++i) addresses.push_back("127.0.1." + std::to_string(i));
  for (const std::string& address : addresses) {
    flood.push_back(std::make_unique<TcpClient>(site.port(), false, address.c_str()));
    flood.back()->send(web_request("POST", "/login", "", "username=guard&password=look+only"));
  }
  const std::string alarms = web_exchange(site.port(), web_request("GET", "/alarms", mine));
  std::printf("the alarms page during a flood of 20 logins: %d\n", status_of(alarms));
  EXPECT_EQ(status_of(alarms), 200) << alarms.substr(0, 200);
  for (const std::unique_ptr<TcpClient>& client : flood) client->read_to_end(kWebAnswer);
}

}  // namespace
}  // namespace kv::test

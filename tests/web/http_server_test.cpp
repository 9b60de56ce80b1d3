// kvhost's HTTP server in process, with short limits: no client holds another's answer, idle
// and dripping clients are closed in time, the cap makes room, IPv6, a port in use, a stop
// that does not wait for anyone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/sinks/metrics_sink.h"
#include "app/web/http_server.h"
#include "app/web/metrics_endpoint.h"
#include "tests/support/host/http_client.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using app::HttpRequest;
using app::HttpResponse;
using app::HttpServer;
using app::ListenAddress;
using app::ServerLimits;

// It also bounds how long a test waits for a connection to be closed, so it has to stay well above
// the 400 ms of short_limits().
constexpr auto kPrompt = 2s;  // an answer that nobody holds up, on a loaded machine

// Empty fields keep their separating space, so a bare GET of /second comes back as the method, the
// path and three spaces.
HttpResponse echo(const HttpRequest& request) {
  HttpResponse response;
  response.body = request.method + " " + request.path + " " + request.query + " " +
                  std::string(request.header("x-probe")) + " " + request.body;
  return response;
}

// The cap of 16 leaves room for the 13 connections of the idle test (10 idle, 2 dripping, 1
// asking), so what closes them there is the request time and not the cap.
ServerLimits short_limits() {
  ServerLimits limits;
  limits.request_time = 400ms;
  limits.connections = 16;
  return limits;
}

struct Server {
  explicit Server(ServerLimits limits = short_limits(),
                  HttpServer::Handler handler = app::answering(echo),
                  std::string host = "127.0.0.1")
      : server(ListenAddress{std::move(host), 0}, std::move(handler), limits) {}
  int port() const { return server.port(); }
  HttpServer server;
};

TEST(HttpServer, AnswersWhatTheHandlerSaysAndKeepsTheConnection) {
  Server server;
  TcpClient client(server.port());
  // Both requests go out in one send. Content-Length 4 ends the first body right after "body", so
  // the next byte must be read as the start of the second request. Connection: close then lets
  // read_to_end() finish.
  ASSERT_TRUE(client.send(
      "POST /a/b?x=1 HTTP/1.1\r\nHost: h\r\nX-Probe: yes\r\nContent-Length: 4\r\n\r\nbody"
      "GET /second HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  const std::optional<std::string> answers = client.read_to_end(kPrompt);
  ASSERT_TRUE(answers);
  // The blank line in the pattern pins the match to the start of a body.
  EXPECT_NE(answers->find("\r\n\r\nPOST /a/b x=1 yes body"), std::string::npos) << *answers;
  EXPECT_NE(answers->find("\r\n\r\nGET /second  "), std::string::npos) << *answers;
}

TEST(HttpServer, IdleAndDrippingClientsHoldNobodyUpAndAreClosedInTime) {
  Server server;
  std::vector<std::unique_ptr<TcpClient>> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<TcpClient>(server.port()));
  std::vector<std::unique_ptr<TcpClient>> dripping;
  for (int i = 0; i < 2; ++i) {
    dripping.push_back(std::make_unique<TcpClient>(server.port()));
    ASSERT_TRUE(dripping.back()->send("GET /metrics HTTP/1.1\r\nHo"));
  }
  const auto asked = std::chrono::steady_clock::now();
  const std::optional<std::string> answer = body_if_ok(http_answer(server.port(), "/x", kPrompt));
  EXPECT_TRUE(answer);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kPrompt);

  // One byte every 100 ms never makes a request: the dripping clients go with the idle ones.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(100ms);
    // The header name just grows (Hos, Hoss, Hosss) and no blank line comes. The result of send is
    // ignored, since the server may have closed the connection already.
    for (auto& client : dripping) client->send("s");
  }
  for (auto& client : dripping) EXPECT_TRUE(client->closed_within(kPrompt));
  for (auto& client : idle) EXPECT_TRUE(client->closed_within(kPrompt));
}

TEST(HttpServer, AtTheCapTheLongestWaitingConnectionMakesRoom) {
  ServerLimits limits;  // the request time as shipped: far longer than this test
  limits.connections = 4;
  Server server(limits);
  std::vector<std::unique_ptr<TcpClient>> idle;
  // Eight idle connections are twice the cap, and the request below is a ninth. With so long a
  // request time, the oldest can be closed within kPrompt only to make room.
  for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<TcpClient>(server.port()));
  EXPECT_TRUE(body_if_ok(http_answer(server.port(), "/x", kPrompt)));
  EXPECT_TRUE(idle.front()->closed_within(kPrompt));
}

// Clients without a login whose answers wait unread make room for a newcomer; a logged-in
// client keeps its room.
TEST(HttpServer, ClientsWithoutALoginCannotHoldTheServer) {
  ServerLimits limits;  // the request and write times as shipped: far longer than this test
  limits.connections = 8;
  limits.per_address = 3;
  limits.kept_for_logins = 2;
  Server server(limits, [](const HttpRequest& request, const HttpServer::Respond& respond) {
    HttpResponse response;
    response.logged_in = request.path == "/logged-in";
    if (request.path == "/big") response.body.assign(8 * 1024 * 1024, 'x');
    respond(std::move(response));
  });
  const auto unread = [&](const char* from) {
    auto client = std::make_unique<TcpClient>(server.port(), false, from, 4096);
    client->send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
    return client;
  };
  TcpClient mine(server.port());
  ASSERT_TRUE(mine.send("GET /logged-in HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(mine.read_until("\r\n\r\n", kPrompt).rfind("HTTP/1.1 200 ", 0), 0u);
  std::vector<std::unique_ptr<TcpClient>> held;
  for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
    for (int i = 0; i < 4; ++i) held.push_back(unread(from));
  }
  std::this_thread::sleep_for(200ms);  // their answers are under way
  // Three from each address (the fourth is refused, or closes one of its own that waits for
  // its request), their answers unread, fill what those without a login share (6 of 8): a
  // newcomer closes the one waiting longest to be read.
  for (int probe = 0; probe < 3; ++probe) {
    EXPECT_TRUE(body_if_ok(http_answer(server.port(), "/probe", kPrompt))) << probe;
  }
  // The logged-in connection is still there.
  ASSERT_TRUE(mine.send("GET /logged-in HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(mine.read_until("\r\n\r\n", kPrompt).rfind("HTTP/1.1 200 ", 0), 0u);
}

TEST(HttpServer, RequestsBeyondTheirBoundsAreRefused) {
  Server server;
  TcpClient headers(server.port());
  headers.send("GET / HTTP/1.1\r\nX-Big: " + std::string(16 * 1024, 'a') + "\r\n\r\n");
  const std::optional<std::string> refused = headers.read_to_end(kPrompt);
  ASSERT_TRUE(refused);
  // With position 0, rfind can match nowhere but at the start, so this checks a prefix.
  EXPECT_EQ(refused->rfind("HTTP/1.1 431 ", 0), 0u) << refused->substr(0, 100);

  TcpClient body(server.port());
  // No body byte follows, so the refusal has to rest on the declared length alone.
  body.send("POST / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n");
  const std::optional<std::string> too_large = body.read_to_end(kPrompt);
  ASSERT_TRUE(too_large);
  EXPECT_EQ(too_large->rfind("HTTP/1.1 413 ", 0), 0u) << too_large->substr(0, 100);

  TcpClient garbage(server.port());
  // No status is asked for here: closing the connection is enough.
  garbage.send("\x16\x03\x01 not http\r\n\r\n");
  EXPECT_TRUE(garbage.closed_within(kPrompt));
}

struct CodingCase {
  const char* name;
  const char* coding;  // of Transfer-Encoding
  bool taken;
};

void PrintTo(const CodingCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const CodingCase kCodings[] = {
  {"chunked",       "chunked",       true},
  {"chunked_upper", "Chunked",       true},
  {"xchunked",      "xchunked",      false},
  {"gzip_chunked",  "gzip, chunked", false},
  {"identity",      "identity",      false},
};
// clang-format on

class TransferCoding : public ::testing::TestWithParam<CodingCase> {};

// A body in a transfer coding other than chunked is refused (400) and the connection closed:
// never read as no body, its bytes then taken for a request of their own.
TEST_P(TransferCoding, OnlyChunkedIsTakenAndAnyOtherRefused) {
  Server server;
  TcpClient client(server.port());
  ASSERT_TRUE(client.send(std::string("POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: ") +
                          GetParam().coding +
                          "\r\n\r\n4\r\nbody\r\n0\r\n\r\n"
                          "GET /smuggled HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  const std::optional<std::string> answers = client.read_to_end(kPrompt);
  ASSERT_TRUE(answers);
  if (GetParam().taken) {
    EXPECT_EQ(answers->rfind("HTTP/1.1 200 ", 0), 0u) << *answers;
    EXPECT_NE(answers->find("\r\n\r\nPOST /a   body"), std::string::npos) << *answers;
    return;
  }
  EXPECT_EQ(answers->rfind("HTTP/1.1 400 ", 0), 0u) << *answers;
  EXPECT_EQ(answers->find("/smuggled"), std::string::npos) << *answers;
  EXPECT_EQ(answers->find("HTTP/1.1 200 "), std::string::npos) << *answers;
}

INSTANTIATE_TEST_SUITE_P(HttpServer, TransferCoding, ::testing::ValuesIn(kCodings),
                         [](const auto& param) { return std::string(param.param.name); });

// Every answer carries the security headers, the server's own refusals and /metrics' included.
TEST(HttpServer, EveryAnswerCarriesTheSecurityHeaders) {
  ServerLimits limits = short_limits();
  limits.streams = 0;
  limits.answer_time = 300ms;
  struct Silent : app::EventSource {
    void take(std::string&) override {}
  };
  app::MetricsSink metrics;
  Server server(limits, [&](const HttpRequest& request, const HttpServer::Respond& respond) {
    if (request.path == "/events") {
      HttpResponse response;
      response.events = std::make_shared<Silent>();
      return respond(std::move(response));
    }
    if (request.path == "/late") return;  // never answered: the server's 504
    respond(app::serve_metrics(metrics, request));
  });
  struct Case {
    std::string request;
    std::string status;
  };
  const std::vector<Case> cases{
      {"GET /metrics HTTP/1.1\r\nHost: h\r\n\r\n", "200"},
      {"POST /metrics HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", "405"},
      {"GET /other HTTP/1.1\r\nHost: h\r\n\r\n", "404"},
      {"GET /events HTTP/1.1\r\nHost: h\r\n\r\n", "503"},
      {"GET /late HTTP/1.1\r\nHost: h\r\n\r\n", "504"},
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(16 * 1024, 'a') + "\r\n\r\n", "431"},
      {"POST / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n", "413"},
  };
  for (const Case& c : cases) {
    TcpClient client(server.port());
    ASSERT_TRUE(client.send(c.request));
    const std::string answer = client.read_until("\r\n\r\n", kPrompt);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << answer;
    for (const char* header :
         {"\r\nContent-Security-Policy: default-src 'none';", "\r\nX-Frame-Options: DENY\r\n",
          "\r\nX-Content-Type-Options: nosniff\r\n", "\r\nReferrer-Policy: no-referrer\r\n"}) {
      EXPECT_NE(answer.find(header), std::string::npos) << c.status << " lacks " << header;
    }
  }
}

TEST(HttpServer, ListensOnIpv6Loopback) {
  Server server(short_limits(), app::answering(echo), "::1");
  EXPECT_TRUE(body_if_ok(http_answer(server.port(), "/v6", kPrompt, true)));
}

// [::] is every address of both families where the system allows it (net.ipv6.bindv6only 0,
// Linux's default): IPv4 clients reach it too.
TEST(HttpServer, TheUnspecifiedIpv6AddressListensOnBothFamilies) {
  Server server(short_limits(), app::answering(echo), "::");
  EXPECT_TRUE(body_if_ok(http_answer(server.port(), "/v6", kPrompt, true)));
  EXPECT_TRUE(body_if_ok(http_answer(server.port(), "/v4", kPrompt, false)));
}

TEST(HttpServer, APortInUseIsAnErrorNamingTheAddress) {
  Server first;
  try {
    HttpServer second(ListenAddress{"127.0.0.1", static_cast<std::uint16_t>(first.port())},
                      app::answering(echo));
    FAIL() << "a second server on the same port";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(
        std::string(error.what()),
        "cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": address already in use");
  }
}

TEST(HttpServer, StopsAtOnceWhateverItsClientsDo) {
  // A large answer that the client does not read, an idle client and a dripping one.
  auto server = std::make_unique<Server>(ServerLimits{}, app::answering([](const HttpRequest&) {
                                           HttpResponse response;
                                           response.body.assign(32 * 1024 * 1024, 'x');
                                           return response;
                                         }));
  TcpClient stalled(server->port());
  ASSERT_TRUE(stalled.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  TcpClient idle(server->port());
  TcpClient dripping(server->port());
  dripping.send("GET / HT");
  std::this_thread::sleep_for(200ms);  // the answer is under way
  const auto stopping = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
  EXPECT_TRUE(idle.closed_within(kPrompt));
}

// Events as a test hands them out: `chunk` bytes each time it is asked, up to `count` times.
class Events : public app::EventSource {
 public:
  Events(std::string chunk, int count, std::atomic<bool>& gone)
      : text(std::move(chunk)), left(count), released(gone) {}
  ~Events() override { released = true; }
  void take(std::string& out) override {
    if (left-- > 0) out += text;
  }

 private:
  std::string text;
  int left;
  std::atomic<bool>& released;
};

TEST(HttpServer, StreamsEventsAsTheyComeAndRefusesStreamsBeyondItsCap) {
  std::atomic<bool> gone{false};
  std::vector<std::shared_ptr<Events>> opened;
  ServerLimits limits = short_limits();
  limits.streams = 2;
  std::unique_ptr<Server> server;
  server =
      std::make_unique<Server>(limits, [&](const HttpRequest&, const HttpServer::Respond& respond) {
        HttpResponse response;
        response.content_type = "text/event-stream";
        opened.push_back(std::make_shared<Events>("data: x\n\n", 1, gone));
        response.events = opened.back();
        respond(std::move(response));
      });
  TcpClient first(server->port());
  ASSERT_TRUE(first.send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
  TcpClient second(server->port());
  ASSERT_TRUE(second.send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::this_thread::sleep_for(200ms);
  const std::optional<std::string> refused = http_answer(server->port(), "/events", kPrompt);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rfind("HTTP/1.1 503 ", 0), 0u) << *refused;
  // The first stream goes on past the request time: streams are not held to it.
  server->server.post([&] { opened.front()->wake(); });
  std::this_thread::sleep_for(600ms);
  server.reset();
  const std::optional<std::string> got = first.read_to_end(kPrompt);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *got;
  EXPECT_NE(got->find("Content-Type: text/event-stream\r\n"), std::string::npos) << *got;
  EXPECT_NE(got->find("\r\n\r\ndata: x\n\n"), std::string::npos) << *got;
}

TEST(HttpServer, AStreamWhoseClientStallsIsClosedAndLetGo) {
  std::atomic<bool> gone{false};
  ServerLimits limits = short_limits();
  limits.write_time = 300ms;
  limits.event_spacing = 0ms;  // every event at once, as fast as the client takes them
  Server server(limits, [&](const HttpRequest&, const HttpServer::Respond& respond) {
    HttpResponse response;
    response.events = std::make_shared<Events>(std::string(1 << 20, 'x'), 64, gone);
    respond(std::move(response));
  });
  TcpClient stalled(server.port());
  ASSERT_TRUE(stalled.send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
  for (int i = 0; i < 100 && !gone; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gone) << "the stream of a client that reads nothing is released";
}

}  // namespace
}  // namespace kv::test

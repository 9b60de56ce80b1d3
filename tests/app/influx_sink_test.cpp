// Where --influx writes (the URL forms of InfluxDB 1.x and 2.x), and the writer in process: a
// database away while rounds come keeps only the newest lines, drops the oldest and says so.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app/sinks/influx_sink.h"
#include "app/sinks/influx_target.h"
#include "tests/app/broker.h"
#include "tests/app/http_listener.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"
#include "tests/support/records.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

TEST(InfluxTarget, TheFormsOfBothVersions) {
  // The lines' precision is kvhost's: one given in the URL is replaced.
  const struct {
    const char* url;
    app::TimePrecision precision;
    const char* posted;
    const char* where;
    bool version2;
  } cases[] = {
      {"http://127.0.0.1:8086/write?db=site", app::TimePrecision::seconds,
       "http://127.0.0.1:8086/write?db=site&precision=s", "http://127.0.0.1:8086", false},
      {"http://[::1]:8086/write?db=site&rp=week&precision=ns", app::TimePrecision::nanoseconds,
       "http://[::1]:8086/write?db=site&rp=week&precision=ns", "http://[::1]:8086", false},
      {"http://[::1]:8086/write?precision=ns&db=site&rp=week", app::TimePrecision::milliseconds,
       "http://[::1]:8086/write?db=site&rp=week&precision=ms", "http://[::1]:8086", false},
      {"http://gateway/influx/write?db=site", app::TimePrecision::nanoseconds,
       "http://gateway/influx/write?db=site&precision=ns", "http://gateway", false},
      {"https://db.local:8443/api/v2/write?org=acme&bucket=crac", app::TimePrecision::seconds,
       "https://db.local:8443/api/v2/write?org=acme&bucket=crac&precision=s",
       "https://db.local:8443", true},
      {"http://db/api/v2/write?orgID=0a1b&bucket=crac&precision=s", app::TimePrecision::nanoseconds,
       "http://db/api/v2/write?orgID=0a1b&bucket=crac&precision=ns", "http://db", true},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<app::InfluxTarget> target =
        app::parse_influx_url(c.url, c.precision, "--influx", error);
    ASSERT_TRUE(target) << c.url << ": " << error;
    EXPECT_EQ(target->url, c.posted);
    EXPECT_EQ(target->where, c.where);
    EXPECT_EQ(target->version2, c.version2) << c.url;
    EXPECT_EQ(target->precision, c.precision) << c.url;
  }
}

TEST(InfluxTarget, WhatIsRefusedAndWhy) {
  const struct {
    const char* url;
    const char* said;
  } cases[] = {
      {"127.0.0.1:8086/write?db=site", "--influx must be"},
      {"http://db:0/write?db=site", "port must be 1 to 65535"},
      {"http://db:86x/write?db=site", "--influx: Port number"},
      {"http://:8086/write?db=site", "--influx: No host"},
      {"http://db/write?db=site&db=other", "named twice"},
      {"http://db/write?db=my site", "a space"},
      {"http://db/write?db=site#top", "a fragment"},
      {"http://user:pw@db/write?db=site", "the token goes in the settings file"},
      {"http://db/write?db=site&u=user&p=pw", "the token goes in the settings file"},
      {"http://db/write?rp=week", "needs db=NAME"},
      {"http://db/api/v2/write?org=acme", "needs org=ORG (or orgID=ID) and bucket=BUCKET"},
      {"http://db/query?db=site", "--influx must be"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(app::parse_influx_url(c.url, app::TimePrecision::nanoseconds, "--influx", error))
        << c.url;
    EXPECT_NE(error.find(c.said), std::string::npos) << c.url << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(error.find("pw"), std::string::npos) << c.url << ": " << error;
  }
}

// Rounds of one cycle each, their times `first` s, `first` + 1 s, ... after the epoch.
void feed_rounds(app::InfluxSink& sink, int first, int last) {
  const std::string unit = "crac-1";
  const KV7120PD9HX2_Data_t record = record_with({});
  const std::vector<unsigned char> bytes(record.bytes, record.bytes + sizeof record.bytes);
  const std::string view = "{}";
  for (int i = first; i <= last; ++i) {
    const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(i));
    const app::CompletedCycle cycle{unit, 1, time, time, bytes, view};
    sink.cycle_completed(cycle);
    sink.round_ended();
  }
}

// One unit's line goes as it is; the lines of three units are gzipped. Times in seconds.
TEST(InfluxWriter, OneLineGoesAsItIsAndLongerBodiesGzipped) {
  HttpListener database(HttpListener::Mode::answer, 204, "");
  std::string error;
  const std::optional<app::InfluxTarget> target = app::parse_influx_url(
      "http://127.0.0.1:" + std::to_string(database.port()) + "/write?db=site",
      app::TimePrecision::seconds, "--influx", error);
  ASSERT_TRUE(target) << error;
  const KV7120PD9HX2_Data_t record = record_with({});
  const std::vector<unsigned char> bytes(record.bytes, record.bytes + sizeof record.bytes);
  const std::string view = "{}";
  const std::string units[] = {"crac-1", "crac-2", "crac-3"};
  {
    app::InfluxOptions options;
    options.site = "hall-1";
    app::InfluxSink sink(*target, options);
    int round = 0;
    for (const int count : {1, 3, 3}) {
      const auto time = std::chrono::system_clock::time_point(1'700'000'000s + 10s * ++round);
      for (int i = 0; i < count; ++i)
        sink.cycle_completed({units[i], i + 1, time, time, bytes, view});
      sink.round_ended();
      EXPECT_TRUE(sink.wait_until_settled(std::chrono::steady_clock::now() + 20s));
    }
  }
  const std::vector<HttpListener::Request> requests = database.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/write?db=site&precision=s");
  EXPECT_EQ(requests[0].headers.count("content-encoding"), 0u);
  EXPECT_EQ(requests[0].body.rfind("kvhost,site=hall-1,unit=crac-1 ", 0), 0u) << requests[0].body;
  EXPECT_EQ(requests[0].body.substr(requests[0].body.size() - 12), " 1700000010\n");
  TemporaryFolder folder;
  for (const std::size_t request : {1u, 2u}) {
    EXPECT_EQ(requests[request].headers.at("content-encoding"), "gzip");
    const ProcessResult lines =
        run({"/bin/gzip", "-dc", folder.file("body.gz", requests[request].body)});
    const std::vector<std::string> written = lines_of(lines.out);
    ASSERT_EQ(written.size(), 3u) << lines.err;
    for (int i = 0; i < 3; ++i) {
      const std::string& line = written[i];
      EXPECT_EQ(line.rfind("kvhost,site=hall-1,unit=" + units[i] + " ", 0), 0u) << line;
      EXPECT_EQ(line.substr(line.size() - 11), request == 1 ? " 1700000020" : " 1700000030")
          << line;
    }
  }
}

TEST(InfluxWriter, WhileTheDatabaseIsAwayOnlyTheNewestLinesWait) {
  auto away = std::make_unique<HttpListener>(HttpListener::Mode::answer, 503, "{}");
  const int port = away->port();
  std::string error;
  const std::optional<app::InfluxTarget> target =
      app::parse_influx_url("http://127.0.0.1:" + std::to_string(port) + "/write?db=site",
                            app::TimePrecision::nanoseconds, "--influx", error);
  ASSERT_TRUE(target) << error;
  app::InfluxOptions options;
  options.max_waiting_lines = 5;
  testing::internal::CaptureStderr();
  std::vector<HttpListener::Request> requests;
  {
    app::InfluxSink sink(*target, options);
    feed_rounds(sink, 1, 1);
    EXPECT_TRUE(away->wait_for(1, 20s));  // refused for now: tried again in a second
    feed_rounds(sink, 2, 12);
    away.reset();
    HttpListener database(HttpListener::Mode::answer, 204, "", port);
    EXPECT_TRUE(database.wait_for(1, 20s));
    requests = database.requests();
  }
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_EQ(requests.size(), 1u) << said;
  TemporaryFolder folder;
  const ProcessResult lines = run({"/bin/gzip", "-dc", folder.file("body.gz", requests[0].body)});
  std::vector<std::string> times;
  for (const std::string& line : lines_of(lines.out))
    times.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(times, (std::vector<std::string>{"8000000000", "9000000000", "10000000000",
                                             "11000000000", "12000000000"}));
  EXPECT_EQ(lines_of(said).size(), 3u) << said;
  EXPECT_NE(said.find(": cannot write ("), std::string::npos) << said;
  EXPECT_NE(said.find(": 5 lines wait to be written; the oldest are dropped\n"), std::string::npos)
      << said;
  EXPECT_NE(said.find(" written again; 7 lines were dropped while it was away\n"),
            std::string::npos)
      << said;
}

}  // namespace
}  // namespace kv::test

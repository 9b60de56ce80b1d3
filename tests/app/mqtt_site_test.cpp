// A site's topics on a broker that others use too, against Debian's mosquitto: nobody else can
// take kvhost's "online" away, two kvhosts given one site's name are told apart, and a site
// upgraded from the topics of a kvhost without a site keeps nothing of them behind.
#include <signal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/app_fixture.h"
#include "tests/app/broker.h"
#include "tests/support/host/process.h"
#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Message = Subscriber::Message;

constexpr auto kWait = 30s;

// `kvhost poll` of site `site` on the simulator at `port`, publishing to `broker`, until
// stopped.
class SitePoller {
 public:
  SitePoller(const std::string& port, const std::string& broker, const std::string& site,
             const std::vector<std::string>& more = {})
      : process([&] {
          std::vector<std::string> poll{"poll",       "--plugin", kPluginPath, "--port", port,
                                        "--interval", "0.3",      "--format",  "none",   "--mqtt",
                                        broker,       "--site",   site};
          poll.insert(poll.end(), more.begin(), more.end());
          return kvhost(poll);
        }()) {}
  void drain() { process.read_line(1ms); }
  ProcessResult stop() {
    process.send_signal(SIGTERM);
    return process.wait(20s);
  }

 private:
  Process process;
};

// The latest payload on `topic` is `payload`.
std::function<bool(const std::vector<Message>&)> latest_is(const std::string& topic,
                                                           const std::string& payload) {
  return [topic, payload](const std::vector<Message>& messages) {
    for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
      if (m->topic == topic) return m->payload == payload;
    }
    return false;
  };
}

std::size_t lines_with(const std::string& text, const std::string& part) {
  const std::vector<std::string> lines = lines_of(text);
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](auto& line) {
    return line.find(part) != std::string::npos;
  }));
}

// What the broker keeps retained under `filter`, as a client subscribing now is handed it:
// {topic: payload}, once a retained message on `last` has come (every other is handed over
// with it).
std::map<std::string, std::string> retained(int port, const std::string& filter,
                                            const std::string& last) {
  Subscriber fresh(port, filter);
  std::map<std::string, std::string> kept;
  if (!fresh.connected(kStartTimeout)) return kept;
  fresh.wait_for(
      [&](const std::vector<Message>& got) {
        return std::any_of(got.begin(), got.end(), [&](auto& m) { return m.topic == last; });
      },
      kWait);
  // The broker hands a subscription's retained messages over together.
  fresh.wait_for([](const std::vector<Message>&) { return false; }, 500ms);
  for (const Message& message : fresh.messages()) {
    if (message.retained) kept[message.topic] = message.payload;
  }
  return kept;
}

// A broker of the test's own, and a client of it that keeps every message.
class MqttSite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Broker::available()) {
      GTEST_SKIP() << "Debian's mosquitto broker is missing; scripts/deps.sh installs it";
    }
    broker = std::make_unique<Broker>();
    subscriber = std::make_unique<Subscriber>(broker->port, "#");
    ASSERT_TRUE(subscriber->connected(kStartTimeout));
  }

  std::unique_ptr<Broker> broker;
  std::unique_ptr<Subscriber> subscriber;
};

// Another publisher writes "offline" on the availability topics of a running kvhost: a tool,
// a test run, a copy of the site's settings. kvhost puts "online" back on each, at once, and
// says so once.
TEST_F(MqttSite, AnOfflineThatAnotherPublishesIsPutBackToOnline) {
  SimulatorProcess simulator;
  SitePoller poller(simulator.port, broker->url(), "hall-1");
  const auto drain = [&] { poller.drain(); };
  ASSERT_TRUE(subscriber->wait_for(latest_is("kvhost/hall-1/slave-1/availability", "online"), kWait,
                                   drain));
  const std::vector<std::string> topics{"kvhost/hall-1/availability",
                                        "kvhost/hall-1/slave-1/availability"};
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE(time);
    std::vector<std::size_t> before;
    for (const std::string& topic : topics) {
      before.push_back(subscriber->payloads(topic).size());
      subscriber->publish(topic, "offline", true);
    }
    // Each topic says "offline", then "online" again.
    EXPECT_TRUE(subscriber->wait_for(
        [&](const std::vector<Message>& got) {
          for (std::size_t i = 0; i < topics.size(); ++i) {
            std::vector<std::string> said;
            for (const Message& m : got) {
              if (m.topic == topics[i]) said.push_back(m.payload);
            }
            if (said.size() < before[i] + 2 || said[before[i]] != "offline" ||
                said.back() != "online") {
              return false;
            }
          }
          return true;
        },
        kWait, drain));
  }
  const ProcessResult ended = poller.stop();
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(lines_with(ended.err, "another process publishes under site hall-1's topics"), 1u)
      << ended.err;
  EXPECT_EQ(lines_with(ended.err, "was set \"offline\" while this kvhost runs"), 1u) << ended.err;
  // Its own "offline" at the stop is no other publisher's, and stays.
  EXPECT_EQ(subscriber->payloads("kvhost/hall-1/availability").back(), "offline");
}

// Two kvhosts started with one site's name on one broker: the second is warned at its start
// that the site is online already; when it stops, its "offline" does not take the first's
// units away, and the first is warned. Another site with
// units of the same names shares none of their topics.
TEST_F(MqttSite, TwoKvhostsOfOneSiteAreToldApartAndAnotherSiteIsLeftAlone) {
  SimulatorProcess first_unit;
  SimulatorProcess second_unit;
  SimulatorProcess other_unit;
  SitePoller first(first_unit.port, broker->url(), "hall-1");
  SitePoller other(other_unit.port, broker->url(), "hall-2");
  const auto drain = [&] {
    first.drain();
    other.drain();
  };
  ASSERT_TRUE(subscriber->wait_for(
      [](const std::vector<Message>& got) {
        return latest_is("kvhost/hall-1/slave-1/availability", "online")(got) &&
               latest_is("kvhost/hall-2/slave-1/availability", "online")(got);
      },
      kWait, drain));

  auto second = std::make_unique<SitePoller>(second_unit.port, broker->url(), "hall-1");
  const auto all = [&] {
    drain();
    second->drain();
  };
  const std::size_t states = subscriber->payloads("kvhost/hall-1/slave-1/state").size();
  ASSERT_TRUE(
      subscriber->wait_for(count_on("kvhost/hall-1/slave-1/state", states + 4), kWait, all));
  const ProcessResult second_ended = second->stop();
  second.reset();
  EXPECT_EQ(second_ended.status, 0) << second_ended.err;
  EXPECT_EQ(lines_with(second_ended.err,
                       "kvhost/hall-1/availability said \"online\" before this "
                       "kvhost connected"),
            1u)
      << second_ended.err;

  // The second's last words said "offline" for kvhost and the unit; the first puts both back.
  EXPECT_TRUE(subscriber->wait_for(
      [](const std::vector<Message>& got) {
        return latest_is("kvhost/hall-1/availability", "online")(got) &&
               latest_is("kvhost/hall-1/slave-1/availability", "online")(got);
      },
      kWait, drain));
  const std::map<std::string, std::string> kept =
      retained(broker->port, "kvhost/+/availability", "kvhost/hall-2/availability");
  EXPECT_EQ(kept, (std::map<std::string, std::string>{{"kvhost/hall-1/availability", "online"},
                                                      {"kvhost/hall-2/availability", "online"}}));

  const ProcessResult first_ended = first.stop();
  const ProcessResult other_ended = other.stop();
  EXPECT_EQ(lines_with(first_ended.err, "another process publishes under site hall-1's topics"), 1u)
      << first_ended.err;
  EXPECT_EQ(lines_with(other_ended.err, "another process"), 0u) << other_ended.err;
  const std::vector<std::string> other_site = subscriber->payloads("kvhost/hall-2/availability");
  EXPECT_EQ(std::count(other_site.begin(), other_site.end(), "offline"), 1) << "at its own stop";
}

// A site that a kvhost without a site published to (kvhost/NAME/..., Home Assistant's configs
// under homeassistant/COMPONENT/kvhost_NAME/) is upgraded: once the earlier topics of a unit
// say "offline" (the earlier kvhost stopped), what it kept retained there goes, its discovery
// configs too, so that Home Assistant keeps no device of the earlier topics; a unit whose
// earlier topics still say "online" (an earlier kvhost publishes there still) and the topics
// of units of other sites are left as they are.
TEST_F(MqttSite, AnUpgradedSiteRemovesWhatItsEarlierTopicsKept) {
  // As an earlier kvhost of units slave-1 and slave-2 left them: slave-1's kvhost stopped
  // cleanly, slave-2's still runs elsewhere; crac-7 is another site's unit.
  const std::vector<std::pair<std::string, std::string>> earlier{
      {"kvhost/availability", "offline"},
      {"kvhost/slave-1/availability", "offline"},
      {"kvhost/slave-1/state", R"({"indoor_temperature":23.5,"time":"2026-12-18T16:30:05+01:00"})"},
      {"kvhost/slave-1/alarms", R"({"filter_clogged":"滤网堵塞"})"},
      {"homeassistant/sensor/kvhost_slave-1/indoor_temperature/config",
       R"({"name":"Indoor temperature","unique_id":"kvhost_slave-1_indoor_temperature"})"},
      {"homeassistant/binary_sensor/kvhost_slave-1/alarm/config",
       R"({"name":"Alarm","unique_id":"kvhost_slave-1_alarm"})"},
      {"kvhost/slave-2/availability", "online"},
      {"kvhost/slave-2/state", R"({"indoor_temperature":22.0})"},
      {"homeassistant/sensor/kvhost_slave-2/indoor_temperature/config",
       R"({"name":"Indoor temperature","unique_id":"kvhost_slave-2_indoor_temperature"})"},
      {"kvhost/crac-7/availability", "offline"},
      {"kvhost/crac-7/state", R"({"indoor_temperature":21.0})"},
  };
  for (const auto& [topic, payload] : earlier) subscriber->publish(topic, payload, true);
  ASSERT_TRUE(subscriber->wait_for(count_on("kvhost/crac-7/state", 1), kWait));

  SimulatorProcess simulator({"--slaves", "1,2"});
  SitePoller poller(simulator.port, broker->url(), "hall-1",
                    {"--slave", "1,2", "--mqtt-discovery"});
  const auto drain = [&] { poller.drain(); };
  const std::vector<std::string> removed{
      "kvhost/availability",
      "kvhost/slave-1/availability",
      "kvhost/slave-1/state",
      "kvhost/slave-1/alarms",
      "homeassistant/sensor/kvhost_slave-1/indoor_temperature/config",
      "homeassistant/binary_sensor/kvhost_slave-1/alarm/config",
  };
  EXPECT_TRUE(subscriber->wait_for(
      [&](const std::vector<Message>& got) {
        return std::all_of(removed.begin(), removed.end(),
                           [&](const std::string& topic) { return latest_is(topic, "")(got); });
      },
      kWait, drain));
  ASSERT_TRUE(subscriber->wait_for(latest_is("kvhost/hall-1/slave-2/availability", "online"), kWait,
                                   drain));
  const ProcessResult ended = poller.stop();
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(lines_with(ended.err,
                       "removed what the earlier topics kvhost/slave-1/... kept "
                       "retained; the unit's topics are kvhost/hall-1/slave-1/"),
            1u)
      << ended.err;
  EXPECT_EQ(lines_with(ended.err,
                       "kvhost/slave-2/availability of the earlier topics says "
                       "\"online\""),
            1u)
      << ended.err;

  // What a client subscribing now is handed of the earlier topics: slave-2's and crac-7's.
  std::map<std::string, std::string> left = retained(broker->port, "#", "kvhost/crac-7/state");
  for (auto topic = left.begin(); topic != left.end();) {
    const bool earlier_topic = topic->first.find("hall-1") == std::string::npos;
    topic = earlier_topic ? std::next(topic) : left.erase(topic);
  }
  EXPECT_EQ(
      left,
      (std::map<std::string, std::string>{
          {"kvhost/slave-2/availability", "online"},
          {"kvhost/slave-2/state", R"({"indoor_temperature":22.0})"},
          {"homeassistant/sensor/kvhost_slave-2/indoor_temperature/config",
           R"({"name":"Indoor temperature","unique_id":"kvhost_slave-2_indoor_temperature"})"},
          {"kvhost/crac-7/availability", "offline"},
          {"kvhost/crac-7/state", R"({"indoor_temperature":21.0})"},
      }));
}

}  // namespace
}  // namespace kv::test

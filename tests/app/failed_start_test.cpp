// A start that fails leaves nothing behind at a peer: poll builds every output and opens
// every server, the stores, the plug-in, the control socket and the line before any output
// connects, so that a fault found on the way (a port in use, a line that cannot be opened)
// publishes no Home Assistant config, no state and no availability. Read by subscribers of
// the test, one during the run and one after it, against Debian's mosquitto.
#include <sys/stat.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "app/sinks/mqtt_address.h"
#include "app/sinks/mqtt_sink.h"
#include "tests/app/app_fixture.h"
#include "tests/app/broker.h"
#include "tests/support/host/http_client.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"
#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Message = Subscriber::Message;

// A hash made by `kvhost passwd op` (of "pw").
const std::string kHash =
    "$argon2id$v=19$m=19456,t=2,p=1$pyA8HSDZnNoV1SuFMTfnFA$CVB0Xr+bW88fnuXuldWCGmNo9eQAFKA/"
    "PkegzWSXpL0";

bool anything(const std::vector<Message>& messages) {
  return !messages.empty();
}

struct FailedStart {
  const char* name;
  const char* port;  // the line
  bool web_port_taken;
  const char* said;  // in the one line of the error
};

const FailedStart kFailures[] = {
    {"web_port_in_use", "/dev/null", true, "address already in use"},
    {"line_that_cannot_be_opened", "/dev/null", false, "/dev/null"},
};

void PrintTo(const FailedStart& c, std::ostream* out) {
  *out << c.name;
}

class FailedStartCase : public ::testing::TestWithParam<FailedStart> {};

TEST_P(FailedStartCase, LeavesNothingOnTheBroker) {
  if (!Broker::available()) GTEST_SKIP() << "Debian's mosquitto broker is missing";
  Broker broker;
  Subscriber during(broker.port, "#");
  ASSERT_TRUE(during.connected(kStartTimeout));
  const HeldPort taken;
  const int web_port = GetParam().web_port_taken ? taken.port : free_port();
  TemporaryFolder folder;
  const std::string file = folder.file("site.json",
                                       R"({"port": ")" + std::string(GetParam().port) + R"(",
          "mqtt": ")" + broker.url() + R"(", "mqtt-discovery": true, "mqtt-command": true,
          "web-listen": "127.0.0.1:)" + std::to_string(web_port) +
                                           R"(", "web-users": {"op": ")" + kHash + R"("},
          "units": [{"slave": 1, "name": "crac-1"}, {"slave": 2, "name": "crac-2"}]})");
  chmod(file.c_str(), 0600);  // it holds password hashes
  const ProcessResult result =
      run(kvhost({"--settings", file, "poll", "--plugin", kPluginPath, "--format", "none"}));
  EXPECT_EQ(result.status, 2) << result.err;
  ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
  EXPECT_NE(result.err.find(GetParam().said), std::string::npos) << result.err;

  // Whatever was published would have reached the first by now, and what was retained the
  // second as it subscribes.
  Subscriber after(broker.port, "#");
  ASSERT_TRUE(after.connected(kStartTimeout));
  EXPECT_FALSE(after.wait_for(anything, 1s));
  EXPECT_FALSE(during.wait_for(anything, 100ms));
  for (const Message& message : after.messages()) ADD_FAILURE() << "retained " << message.topic;
}

INSTANTIATE_TEST_SUITE_P(Poll, FailedStartCase, ::testing::ValuesIn(kFailures), CaseName());

// The contract behind it: an MQTT sink connects only once started.
TEST(FailedStart, TheMqttSinkPublishesNothingBeforeItStarts) {
  if (!Broker::available()) GTEST_SKIP() << "Debian's mosquitto broker is missing";
  Broker broker;
  Subscriber subscriber(broker.port, "#");
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  app::MqttOptions options;
  options.site = "site-1";
  options.discovery = true;
  std::string error;
  const std::optional<app::MqttAddress> address = app::parse_mqtt_url(broker.url(), error);
  ASSERT_TRUE(address) << error;
  {
    app::MqttSink sink(options, *address, nullptr);
    sink.connect_unit("crac-1");
    EXPECT_FALSE(subscriber.wait_for(anything, 1s)) << subscriber.messages().front().topic;
  }
  EXPECT_TRUE(subscriber.messages().empty());

  app::MqttSink sink(options, *address, nullptr);
  sink.connect_unit("crac-1");
  sink.start();
  EXPECT_TRUE(subscriber.wait_for(
      [](const std::vector<Message>& messages) {
        for (const Message& m : messages) {
          if (m.topic.rfind("homeassistant/", 0) == 0) return true;
        }
        return false;
      },
      20s));
  EXPECT_FALSE(subscriber.payloads("kvhost/site-1/availability").empty());
}

}  // namespace
}  // namespace kv::test

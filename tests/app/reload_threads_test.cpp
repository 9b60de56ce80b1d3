// MQTT "set" messages that wait for the poller while a reload replaces the sink that took
// them: libmosquitto's threads go on delivering, the sink goes, and the poller's thread then
// performs what waits: each answered on PREFIX/SITE/NAME/set/result while its sink is there, and to
// nobody once it has gone, never through the sink that is no more.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/host/command_queue.h"
#include "app/sinks/mqtt_sink.h"
#include "tests/app/broker.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOff = R"({"action": "off"})";

// Sends "off" to crac-1 until a command waits in `queue`; false when none does within 20 s.
bool until_one_waits(Subscriber& sender, app::CommandQueue& queue) {
  for (int tries = 0; tries < 400 && !queue.waiting(); ++tries) {
    sender.publish("kvhost/site-1/crac-1/set", kOff);
    std::this_thread::sleep_for(50ms);
  }
  return queue.waiting();
}

TEST(MqttSetMessages, WaitingWhenTheirSinkIsReplacedArePerformedWithoutIt) {
  if (!Broker::available()) {
    GTEST_SKIP() << "Debian's mosquitto broker is missing; scripts/deps.sh installs it";
  }
  Broker broker;
  broker.start();
  Subscriber sender(broker.port, "kvhost/site-1/crac-1/set/result");
  ASSERT_TRUE(sender.connected(10s));
  const app::MqttAddress address{"127.0.0.1", broker.port, false};
  app::CommandQueue queue;
  app::MqttOptions options;
  options.commands = true;
  options.site = "site-1";
  std::size_t left_behind = 0;
  for (int sink_number = 1; sink_number <= 3; ++sink_number) {
    SCOPED_TRACE("sink " + std::to_string(sink_number));
    auto sink = std::make_unique<app::MqttSink>(options, address, &queue);
    sink->connect_unit("crac-1");
    sink->start();
    // While the sink is there, a command it took is answered through it.
    ASSERT_TRUE(until_one_waits(sender, queue));
    const std::size_t results = sender.payloads("kvhost/site-1/crac-1/set/result").size();
    std::optional<app::CommandQueue::Pending> answered = queue.take();
    ASSERT_TRUE(answered);
    answered->done({app::CommandOutcome::confirmed, ""});
    EXPECT_TRUE(sender.wait_for(
        [&](const std::vector<Subscriber::Message>& got) {
          std::size_t seen = 0;
          for (const Subscriber::Message& message : got) {
            if (message.topic != "kvhost/site-1/crac-1/set/result") continue;
            if (++seen > results && message.payload == "confirmed") return true;
          }
          return false;
        },
        20s));
    // Messages keep coming while the sink says its last words and goes.
    ASSERT_TRUE(until_one_waits(sender, queue));
    std::atomic<bool> sending{true};
    std::thread more([&] {
      for (int i = 0; sending && i < 200; ++i) {
        sender.publish("kvhost/site-1/crac-1/set", kOff);
        std::this_thread::sleep_for(2ms);
      }
    });
    sink->finish_by(std::chrono::steady_clock::now() + 700ms);
    sink.reset();
    sending = false;
    more.join();
    // The poller's thread takes what waits, after the sink has gone.
    for (std::size_t taken = 0; taken <= app::CommandQueue::kCapacity; ++taken) {
      std::optional<app::CommandQueue::Pending> pending = queue.take();
      if (!pending) break;
      EXPECT_EQ(pending->unit, "crac-1");
      EXPECT_EQ(pending->origin, "over MQTT");
      pending->done({app::CommandOutcome::confirmed, ""});
      ++left_behind;
    }
  }
  EXPECT_GE(left_behind, 3u) << "a command waited for the poller each time a sink went";
}

}  // namespace
}  // namespace kv::test

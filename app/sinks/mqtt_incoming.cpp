// What the MQTT sink receives: the "set" messages of its units, and Home Assistant's status.
#include <mosquitto.h>

#include "app/sinks/json_text.h"
#include "app/sinks/mqtt_set_message.h"
#include "app/sinks/mqtt_sink.h"

namespace kv::app {
namespace {

// Over MQTT 3.1.1 a retained message is handed over at subscription without a sign once it
// is live: "set" messages this soon after subscribing are refused.
constexpr auto kSubscriptionQuiet = std::chrono::seconds(1);

}  // namespace

void MqttSink::received(const mosquitto_message& message) {
  if (message.topic == nullptr) return;
  const std::string_view topic_name = message.topic;
  {
    const std::string_view payload(static_cast<const char*>(message.payload),
                                   message.payloadlen > 0 ? message.payloadlen : 0);
    const std::string name(topic_name);
    if (watched(name, payload, message.retain) || earlier(name, payload, message.retain)) return;
  }
  if (options.discovery && topic_name == options.discovery_prefix + "/status") {
    const std::string_view payload(static_cast<const char*>(message.payload),
                                   message.payloadlen > 0 ? message.payloadlen : 0);
    if (payload == kOnline) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        discovery_unit = 0;
        discovery_index = 0;
      }
      pump_discovery();
    }
    return;
  }
  // PREFIX/SITE/LEVEL/set of a unit of the sink.
  const std::string& start = site_topics;
  const std::string_view end = "/set";
  if (requests == nullptr || topic_name.size() <= start.size() + end.size() ||
      topic_name.substr(0, start.size()) != start ||
      topic_name.substr(topic_name.size() - end.size()) != end) {
    return;
  }
  const std::string level(
      topic_name.substr(start.size(), topic_name.size() - start.size() - end.size()));
  std::string unit_name;
  bool quiet_time = false;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = by_level.find(level);
    if (found != by_level.end()) unit_name = found->second->name;
    quiet_time = !mqtt5 && std::chrono::steady_clock::now() - subscribed_at < kSubscriptionQuiet;
  }
  if (unit_name.empty()) {
    std::string quoted;
    append_json_string(quoted, topic_name);
    refusals.warning(
        log, "MQTT set message on " + quoted + " refused: no unit of the site has that topic");
    answer(level, "rejected");
    return;
  }
  const Log unit_log = log.about(unit_name);
  // Read where libmosquitto keeps it: a message of any size is never copied.
  const std::string_view payload(
      static_cast<const char*>(message.payload),
      static_cast<std::size_t>(message.payloadlen > 0 ? message.payloadlen : 0));
  // A retained command would run again at every reconnection: only live ones count.
  const SetMessage set =
      message.retain ? SetMessage{std::nullopt, "retained: only live messages are taken"}
      : quiet_time   ? SetMessage{std::nullopt,
                                "came within a second of subscribing, as a retained message does"}
                     : parse_set_message(payload, options.set_points);
  if (!set.command) {
    refusals.warning(unit_log, "MQTT set message refused: " + set.refusal);
    answer(level, "rejected");
    return;
  }
  // Answered through the link: the sink may have gone by then (a reload that built another).
  const bool queued =
      requests->submit(unit_name, *set.command, "over MQTT",
                       [shared = link, level, unit_log](const CommandAnswer& done) {
                         const std::lock_guard<std::mutex> lock(shared->mutex);
                         MqttSink* const sink = shared->sink;
                         if (!done.outcome) {
                           const std::string refused = "MQTT set message refused: " + done.refusal;
                           if (sink != nullptr) {
                             sink->refusals.warning(unit_log, refused);
                           } else {
                             unit_log.warning(refused);
                           }
                         }
                         if (sink == nullptr) return;
                         sink->answer(level, done.outcome ? outcome_text(*done.outcome)
                                                          : outcome_text(CommandOutcome::rejected));
                       });
  if (!queued) {
    refusals.warning(unit_log, "MQTT set message refused: too many commands wait already");
    answer(level, "rejected");
  }
}

void MqttSink::answer(const std::string& level, const std::string& outcome) {
  send(topic(level + "/set/result"), outcome, false);
}

}  // namespace kv::app

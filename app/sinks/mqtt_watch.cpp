// What the MQTT sink watches beside its commands: its availability topics, where nobody else
// may take "online" away, and the topics of an earlier kvhost, which had no site, whose retained
// messages it removes once nobody publishes there.
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <optional>

#include "app/sinks/mqtt_discovery.h"
#include "app/sinks/mqtt_sink.h"

namespace kv::app {
namespace {

// What an earlier kvhost kept retained of a unit, beside its availability.
constexpr const char* kEarlierLeaves[] = {"state", "alarms", "availability"};

constexpr std::string_view kAvailability = "/availability";

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// The levels of `topic` between `start` and `end`, or nothing when it has neither.
std::optional<std::string> between(std::string_view topic, std::string_view start,
                                   std::string_view end) {
  if (topic.size() <= start.size() + end.size() || !starts_with(topic, start) ||
      !ends_with(topic, end)) {
    return std::nullopt;
  }
  return std::string(topic.substr(start.size(), topic.size() - start.size() - end.size()));
}

}  // namespace

void MqttSink::watch_topics() {
  // Over MQTT 5 the broker hands none of kvhost's own messages back ("no local"), so whatever
  // comes is another publisher's. Without "retain as published", the message handed over at
  // subscription carries the retain flag and live ones do not: the first is what the topic
  // said before this connection.
  const int own_options = mqtt5 ? MQTT_SUB_OPT_NO_LOCAL : 0;
  const std::string own[] = {topic("availability"), topic("+/availability")};
  for (const std::string& each : own) {
    mosquitto_subscribe_v5(mosq, nullptr, each.c_str(), kQos, own_options, nullptr);
  }
  std::vector<std::string> earlier_topics{options.prefix + "/availability"};
  {
    const std::lock_guard<std::mutex> lock(mutex);
    for (const Unit* unit : unit_order) {
      // A unit named as the site had its availability where kvhost's own is now.
      if (unit->level != options.site) {
        earlier_topics.push_back(options.prefix + "/" + unit->level + "/availability");
      }
    }
  }
  for (const std::string& each : earlier_topics) {
    mosquitto_subscribe_v5(mosq, nullptr, each.c_str(), kQos, 0, nullptr);
  }
}

void MqttSink::warn_of_another(const std::string& text) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (another_said) return;
    another_said = true;
  }
  log.warning("MQTT: " + text + "; another process publishes under site " + options.site +
              "'s topics: give each kvhost a site of its own (\"site\")");
}

bool MqttSink::watched(const std::string& topic_name, std::string_view payload, bool retained) {
  const bool own = topic_name == topic("availability");
  const std::optional<std::string> level = between(topic_name, site_topics, kAvailability);
  if (!own && !level) return false;
  bool first_connection = false;
  bool unit_online = false;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return true;
    first_connection = connections == 1;
    if (!own) {
      const auto found = by_level.find(*level);
      // Another site's unit of this name is no business of this kvhost's.
      if (found == by_level.end()) return true;
      unit_online = found->second->availability == kOnline;
    }
  }
  if (retained) {
    // What the topic said before this connection's "online": kvhost's own "online" then is
    // another kvhost's (or that of one that stopped moments ago without a word).
    if (own && payload == kOnline && first_connection) {
      warn_of_another(topic_name + " said \"online\" before this kvhost connected");
    }
    return true;
  }
  // A live "online" is not told: a bridge hands the central broker's retained messages over
  // again whenever it connects.
  if (payload == kOffline && (own || unit_online)) {
    send(topic_name, kOnline, true);
    warn_of_another(topic_name + " was set \"offline\" while this kvhost runs; put back to " +
                    "\"online\"");
  }
  return true;
}

bool MqttSink::earlier(const std::string& topic_name, std::string_view payload, bool retained) {
  const std::string start = options.prefix + "/";
  if (const std::optional<std::string> config =
          between(topic_name, options.discovery_prefix + "/", "/config")) {
    // An earlier config of a unit, DISCOVERY/COMPONENT/PREFIX_NAME/OBJECT/config: removed (a
    // site named as such a node has its own configs there).
    const std::size_t node = config->find('/') + 1;
    if (node == 0 || config->compare(node, options.site.size() + 1, options.site + "/") == 0) {
      return false;
    }
    if (retained && !payload.empty()) send(topic_name, "", true);
    return true;
  }
  if (topic_name == start + "availability") {
    // Every kvhost of the earlier topics on this broker shared it: removed once it says none
    // of them runs.
    if (retained && payload == kOffline) send(topic_name, "", true);
    return true;
  }
  const std::optional<std::string> found_level = between(topic_name, start, kAvailability);
  if (!found_level) return false;
  const std::string& level = *found_level;
  std::string unit_name;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = by_level.find(level);
    if (found == by_level.end() || level == options.site) return false;
    unit_name = found->second->name;
  }
  if (!retained || payload.empty()) return true;
  const std::string was = start + level + "/";
  if (payload != kOffline) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (std::find(earlier_said.begin(), earlier_said.end(), level) != earlier_said.end()) {
        return true;
      }
      earlier_said.push_back(level);
    }
    log.about(unit_name).warning("MQTT: " + topic_name + " of the earlier topics says \"" +
                                 std::string(payload) + "\": a kvhost without a site publishes " +
                                 "there still (or stopped without a word); its retained " +
                                 "messages are left as they are");
    return true;
  }
  // Nobody publishes there: what the earlier kvhost left retained goes, its discovery configs
  // too, so that Home Assistant keeps no device of the earlier topics beside the new one.
  for (const char* leaf : kEarlierLeaves) send(was + leaf, "", true);
  const std::string configs = options.discovery_prefix + "/+/" +
                              earlier_discovery_node(options.prefix, unit_name) + "/+/config";
  mosquitto_subscribe_v5(mosq, nullptr, configs.c_str(), kQos, 0, nullptr);
  log.about(unit_name).info("MQTT: removed what the earlier topics " + was +
                            "... kept retained; the unit's topics are " + topic(level + "/"));
  return true;
}

}  // namespace kv::app

#include "app/sinks/mqtt_sink.h"

#include <mosquitto.h>

#include "app/base/time_text.h"
#include "app/sinks/mqtt_discovery.h"
#include "app/sinks/mqtt_messages.h"
#include "view/device_model.h"

namespace kv::app {
namespace {

// QoS 1 messages not yet acknowledged, per unit; beyond this a cycle's state is not published
// (the latest is published again once the broker catches up or the connection comes back).
constexpr int kMaxUnacknowledgedPerUnit = 16;
// Discovery configs go out while fewer messages than this wait for their acknowledgement.
constexpr int kDiscoveryWindow = 32;

// A topic level holds no wildcard and no separator.
std::string topic_level(const std::string& name) {
  // "hall/2" becomes "hall_2"; an empty name becomes "_", so that the topic has no empty level.
  std::string level;
  for (const char c : name) level += (c == '/' || c == '+' || c == '#') ? '_' : c;
  return level.empty() ? "_" : level;
}

}  // namespace

// Finds or creates a unit; the caller must hold the mutex. Units are held by unique_ptr, so the
// plain pointers in `unit_order` and `by_level` stay valid while the map grows.
MqttSink::Unit& MqttSink::unit_named(const std::string& name) {
  std::unique_ptr<Unit>& found = units[name];
  if (!found) {
    found = std::make_unique<Unit>();
    found->name = name;
    found->level = topic_level(name);
    // New units go to the end, so that the position of a discovery under way stays right.
    unit_order.push_back(found.get());
    by_level.emplace(found->level, found.get());
  }
  return *found;
}

void MqttSink::connect_unit(const std::string& name) {
  std::string level;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (units.count(name) != 0) return;
    level = unit_named(name).level;
  }
  // Added after the connection was made: its configs are sent next.
  if (connected) pump_discovery();
}

void MqttSink::seed_alarms(const std::string& unit,
                           const std::map<std::string, std::int64_t>& raised) {
  alarms.seed(unit, raised);
  alarms_shown.erase(unit);
}

// Gives the message's id, or 0 if it was not handed to the library. Nothing is put aside for a
// later connection, since connected_with() sends the latest messages then. Only accepted messages
// are counted as unacknowledged.
int MqttSink::send(const std::string& topic_name, const std::string& payload, bool retain) {
  if (!connected || mosq == nullptr) return 0;
  int mid = 0;
  const int rc =
      mosquitto_publish_v5(mosq, &mid, topic_name.c_str(), static_cast<int>(payload.size()),
                           payload.data(), kQos, retain, nullptr);
  if (rc != MOSQ_ERR_SUCCESS) return 0;
  ++unacknowledged;
  return mid;
}

void MqttSink::send_all(const std::vector<Outgoing>& messages) {
  for (const Outgoing& message : messages) send(message.topic, message.payload, true);
}

bool MqttSink::cycle_completed(const CompletedCycle& cycle) {
  const std::optional<DeviceModel::Record> record = record_of(cycle.record);
  if (!record) return true;
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(cycle.time.time_since_epoch()).count();
  const bool alarms_moved = !alarms.changes(cycle.unit, seconds, *record).empty();
  const bool alarms_made = alarms_shown.insert(cycle.unit).second || alarms_moved;
  std::string state = state_message(*record, local_time_text(cycle.time));
  std::string raised;
  if (alarms_made) raised = alarms_message(*record, alarms.raised(cycle.unit));
  std::string level;
  bool alarms_changed = false;
  bool came_online = false;
  std::size_t unit_count = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    Unit& unit = unit_named(cycle.unit);
    level = unit.level;
    alarms_changed = alarms_made && raised != unit.alarms;
    came_online = unit.availability != kOnline;
    unit.availability = kOnline;
    unit.state.swap(state);
    if (alarms_made) unit.alarms.swap(raised);
    unit_count = units.size();
    // What goes out is copied from the unit's latest, outside the lock.
    state = unit.state;
    if (alarms_changed) raised = unit.alarms;
  }
  if (unacknowledged < kMaxUnacknowledgedPerUnit * static_cast<int>(unit_count)) {
    send(topic(level + "/state"), state, true);
  }
  if (alarms_changed) send(topic(level + "/alarms"), raised, true);
  if (came_online) send(topic(level + "/availability"), kOnline, true);
  return true;
}

void MqttSink::unit_availability(const std::string& name, bool online) {
  std::string level;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    Unit& unit = unit_named(name);
    // "online" waits for a completed cycle; "offline" comes also to a unit that never answered.
    if (online || unit.availability == kOffline) return;
    unit.availability = kOffline;
    level = unit.level;
  }
  send(topic(level + "/availability"), kOffline, true);
}

void MqttSink::pump_discovery() {
  if (!options.discovery) return;
  const DiscoveryTopics topics{options.prefix, options.site, options.discovery_prefix,
                               requests != nullptr, options.set_points};
  const std::size_t per_unit = discovery_count();
  while (connected && unacknowledged < kDiscoveryWindow) {
    std::string name;
    std::string level;
    std::size_t index = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (discovery_unit >= unit_order.size()) return;
      name = unit_order[discovery_unit]->name;
      level = unit_order[discovery_unit]->level;
      index = discovery_index;
      if (++discovery_index == per_unit) {
        discovery_index = 0;
        ++discovery_unit;
      }
    }
    const DiscoveryMessage config = discovery_message(topics, name, level, index);
    send(config.topic, config.payload, true);
  }
}

}  // namespace kv::app

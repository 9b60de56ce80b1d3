#include "app/sinks/mqtt_sink.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include "app/base/time_text.h"
#include "app/sinks/mqtt_discovery.h"
#include "app/sinks/mqtt_messages.h"
#include "app/sinks/mqtt_set_message.h"
#include "view/device_model.h"

namespace kv::app {
namespace {

constexpr int kQos = 1;
constexpr int kKeepAliveSeconds = 30;
constexpr unsigned kFirstRetrySeconds = 1;
constexpr unsigned kLastRetrySeconds = 30;
// QoS 1 messages not yet acknowledged, per unit; beyond this a cycle's state is not published
// (the latest is published again once the broker catches up or the connection comes back).
constexpr int kMaxUnacknowledgedPerUnit = 16;
// Discovery configs go out while fewer messages than this wait for their acknowledgement.
constexpr int kDiscoveryWindow = 32;
// Over MQTT 3.1.1 a retained message is handed over at subscription without a sign once it
// is live: "set" messages this soon after subscribing are refused.
constexpr auto kSubscriptionQuiet = std::chrono::seconds(1);
constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";
// What the last words get when the sink ends without a deadline of the process.
constexpr auto kOwnStopTime = std::chrono::milliseconds(700);

// A topic level holds no wildcard and no separator.
std::string topic_level(const std::string& name) {
  std::string level;
  for (const char c : name) level += (c == '/' || c == '+' || c == '#') ? '_' : c;
  return level.empty() ? "_" : level;
}

void ensure_library() {
  static const int initialised = mosquitto_lib_init();
  (void)initialised;
}

}  // namespace

std::optional<MqttAddress> parse_mqtt_url(const std::string& url, std::string& error) {
  MqttAddress address;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    address.tls = true;
    address.port = 8883;
  } else {
    error = "must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not \"" + url + "\"";
    return std::nullopt;
  }
  if (rest.find('@') != std::string::npos) {
    // Never shown: what comes before the @ may be a password.
    error =
        "must not hold a user or password: they go in the settings file as "
        "\"mqtt-username\" and \"mqtt-password\"";
    return std::nullopt;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string port_text;
  bool has_port = false;
  if (!rest.empty() && rest.front() == '[') {  // [IPv6]
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) {
      error = "has no closing ] in \"" + url + "\"";
      return std::nullopt;
    }
    address.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') {
        error = "has unexpected text after ] in \"" + url + "\"";
        return std::nullopt;
      }
      port_text = rest.substr(close + 2);
      has_port = true;
    }
  } else {
    const std::size_t colon = rest.find(':');
    address.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = rest.substr(colon + 1);
      has_port = true;
    }
  }
  if (address.host.empty() || address.host.find_first_of("/@?# ") != std::string::npos) {
    error = "has no usable host in \"" + url + "\"";
    return std::nullopt;
  }
  if (has_port) {
    char* end = nullptr;
    const long port = std::strtol(port_text.c_str(), &end, 10);
    if (port_text.empty() || *end != '\0' || port < 1 || port > 65535) {
      error = "must have a port of 1 to 65535, not \"" + url + "\"";
      return std::nullopt;
    }
    address.port = static_cast<int>(port);
  }
  return address;
}

// What the sink keeps of a unit: its topics and its latest messages.
struct MqttSink::Unit {
  std::string name;
  std::string level;         // its topic level
  std::string availability;  // empty until the first completed cycle
  std::string state;
  std::string alarms;
};

MqttSink::MqttSink(MqttOptions mqtt_options, MqttAddress broker, CommandEntry* commands,
                   Log sink_log)
    : options(std::move(mqtt_options)),
      address(std::move(broker)),
      requests(options.commands ? commands : nullptr),
      log(std::move(sink_log)),
      where(address.host + ":" + std::to_string(address.port)) {
  ensure_library();
  const std::string client_id = "kvhost-" + std::to_string(getpid());
  link = std::make_shared<Link>();
  link->sink = this;
  mosq = mosquitto_new(client_id.c_str(), true, link.get());
  if (mosq == nullptr) {
    log.error("MQTT: cannot create a client");
    return;
  }
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_connect_v5_callback_set(mosq, on_connect);
  mosquitto_disconnect_v5_callback_set(mosq, on_disconnect);
  mosquitto_publish_v5_callback_set(mosq, on_publish);
  mosquitto_message_v5_callback_set(mosq, on_message);
  mosquitto_log_callback_set(mosq, on_log);
  mosquitto_reconnect_delay_set(mosq, kFirstRetrySeconds, kLastRetrySeconds, true);
  const std::string will = topic("availability");
  mosquitto_will_set(mosq, will.c_str(), 7, kOffline, kQos, true);
  if (!options.username.empty()) {
    mosquitto_username_pw_set(mosq, options.username.c_str(),
                              options.password.empty() ? nullptr : options.password.c_str());
  }
  if (address.tls) {
    const char* cafile = options.cafile.empty() ? nullptr : options.cafile.c_str();
    const char* certfile = options.certfile.empty() ? nullptr : options.certfile.c_str();
    const char* keyfile = options.keyfile.empty() ? nullptr : options.keyfile.c_str();
    const int rc = mosquitto_tls_set(mosq, cafile, cafile ? nullptr : "/etc/ssl/certs", certfile,
                                     keyfile, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      log.error(std::string("MQTT: TLS setup failed: ") + mosquitto_strerror(rc));
    }
  }
  // The connection is made on a thread of its own: a broker that does not answer delays
  // neither the start nor the first cycles. A connect to a broker that cannot be reached
  // blocks that thread for minutes: it is never waited for beyond the stop's deadline.
  std::thread(connect, link, mosq, address.host, address.port).detach();
}

void MqttSink::connect(std::shared_ptr<Link> link, mosquitto* mosq, std::string host, int port) {
  mosquitto_property* properties = nullptr;
  mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaxIncomingPacket);
  const int rc =
      mosquitto_connect_bind_v5(mosq, host.c_str(), port, kKeepAliveSeconds, nullptr, properties);
  mosquitto_property_free_all(&properties);
  if (rc != MOSQ_ERR_SUCCESS) {
    const std::lock_guard<std::mutex> lock(link->mutex);
    if (link->sink != nullptr) link->sink->connect_failed(rc);
  }
  // libmosquitto's thread reconnects from now on, with the same properties.
  mosquitto_loop_start(mosq);
  {
    const std::lock_guard<std::mutex> lock(link->ends_mutex);
    link->connector_done = true;
  }
  link->ended.notify_all();
}

void MqttSink::connect_failed(int rc) {
  const std::lock_guard<std::mutex> lock(mutex);
  if (!stopping && !reported_down) {
    log.warning("MQTT broker at " + where + ": " + mosquitto_strerror(rc) + "; retrying");
    reported_down = true;
  }
}

void MqttSink::finish_by(std::chrono::steady_clock::time_point deadline) {
  if (mosq == nullptr) return;
  std::vector<std::string> offline;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return;
    stopping = true;
    stop_deadline = deadline;
    // Every unit is offline once kvhost has gone, also one that never answered.
    for (const Unit* unit : unit_order) offline.push_back(topic(unit->level + "/availability"));
  }
  for (const std::string& unit_topic : offline) send(unit_topic, kOffline, true);
  const int mid = send(topic("availability"), kOffline, true);
  const std::lock_guard<std::mutex> lock(mutex);
  if (mid != 0) last_word = mid;
}

MqttSink::~MqttSink() {
  if (mosq == nullptr) return;
  finish_by(std::chrono::steady_clock::now() + kOwnStopTime);
  {
    // The last word is acknowledged once the broker has the messages before it too.
    std::unique_lock<std::mutex> lock(mutex);
    if (last_word != 0) {
      acknowledgement.wait_until(lock, stop_deadline,
                                 [&] { return last_acknowledged == last_word || !connected; });
    }
  }
  {
    // From here on libmosquitto's callbacks no longer reach the sink.
    const std::lock_guard<std::mutex> lock(link->mutex);
    link->sink = nullptr;
  }
  // The connection ends on a thread of its own: waited for until the deadline, then left to
  // the end of the process with the client, which it alone still uses.
  std::thread closer([shared = link, client = mosq] {
    {
      std::unique_lock<std::mutex> lock(shared->ends_mutex);
      shared->ended.wait(lock, [&] { return shared->connector_done; });
    }
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    {
      const std::lock_guard<std::mutex> lock(shared->ends_mutex);
      shared->closed = true;
    }
    shared->ended.notify_all();
  });
  bool closed = false;
  {
    std::unique_lock<std::mutex> lock(link->ends_mutex);
    closed = link->ended.wait_until(lock, stop_deadline, [&] { return link->closed; });
  }
  if (closed) {
    closer.join();
  } else {
    closer.detach();
    log.warning("MQTT broker at " + where + ": the connection did not end in time; left to " +
                "the end of the process");
  }
}

MqttSink::Unit& MqttSink::unit_named(const std::string& name) {
  std::unique_ptr<Unit>& found = units[name];
  if (!found) {
    found = std::make_unique<Unit>();
    found->name = name;
    found->level = topic_level(name);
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
  // Added after the connection was made: its topic is subscribed now, its configs sent next.
  if (connected && requests != nullptr) subscribe(topic(level + "/set"));
  if (connected) pump_discovery();
}

void MqttSink::seed_alarms(const std::string& unit,
                           const std::map<std::string, std::int64_t>& raised) {
  alarms.seed(unit, raised);
  alarms_shown.erase(unit);
}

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

void MqttSink::subscribe(const std::string& topic_name) {
  // MQTT 5: no retained message at subscription, and a live one keeps its flag, so that a
  // retained "set" is always known as one.
  const int options_v5 = MQTT_SUB_OPT_SEND_RETAIN_NEVER | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED;
  mosquitto_subscribe_v5(mosq, nullptr, topic_name.c_str(), kQos, mqtt5 ? options_v5 : 0, nullptr);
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
  const DiscoveryTopics topics{options.prefix, options.discovery_prefix, requests != nullptr};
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

// Each callback reaches the sink through its link, and only while the sink is there.
template <class Call>
void MqttSink::through(void* self, Call call) {
  Link& link = *static_cast<Link*>(self);
  const std::lock_guard<std::mutex> lock(link.mutex);
  if (link.sink != nullptr) call(*link.sink);
}

void MqttSink::on_connect(mosquitto*, void* self, int rc, int, const mqtt5__property*) {
  through(self, [rc](MqttSink& sink) { sink.connected_with(rc); });
}
void MqttSink::on_disconnect(mosquitto*, void* self, int rc, const mqtt5__property*) {
  through(self, [rc](MqttSink& sink) { sink.disconnected(rc); });
}
void MqttSink::on_publish(mosquitto*, void* self, int mid, int, const mqtt5__property*) {
  through(self, [mid](MqttSink& sink) { sink.acknowledged(mid); });
}
void MqttSink::on_message(mosquitto*, void* self, const mosquitto_message* message,
                          const mqtt5__property*) {
  through(self, [message](MqttSink& sink) { sink.received(*message); });
}
// libmosquitto tells a failed TLS handshake only through its log.
void MqttSink::on_log(mosquitto*, void* self, int level, const char* text) {
  if (level == MOSQ_LOG_ERR && text != nullptr) {
    through(self, [text](MqttSink& sink) { sink.failed(text); });
  }
}

void MqttSink::connected_with(int rc) {
  if (rc != 0 && mqtt5 &&
      (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
    // A broker of MQTT 3.1.1 only: the next attempt speaks 3.1.1, without the properties.
    log.warning("MQTT broker at " + where + " speaks no MQTT 5; using 3.1.1");
    mqtt5 = false;
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    return;
  }
  std::vector<Outgoing> latest;
  std::vector<std::string> levels;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (rc != 0) {
      if (!reported_refusal) {
        log.error("MQTT broker at " + where + " refused the connection: " +
                  (mqtt5 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc)));
        reported_refusal = true;
      }
      return;
    }
    if (reported_down || reported_refusal) {
      log.warning("MQTT broker at " + where + " connected");
    }
    reported_down = false;
    reported_refusal = false;
    subscribed_at = std::chrono::steady_clock::now();
    discovery_unit = 0;
    discovery_index = 0;
    for (const Unit* unit : unit_order) {
      levels.push_back(unit->level);
      const std::string base = topic(unit->level) + "/";
      if (!unit->availability.empty())
        latest.push_back({base + "availability", unit->availability});
      if (!unit->state.empty()) latest.push_back({base + "state", unit->state});
      if (!unit->alarms.empty()) latest.push_back({base + "alarms", unit->alarms});
    }
  }
  connected = true;
  unacknowledged = 0;
  bool stopped = false;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    stopped = stopping;
  }
  if (stopped) {
    // Connected while the run ends: only the last words, which a clean disconnect needs since
    // the broker then keeps the last will to itself.
    for (const std::string& level : levels) send(topic(level + "/availability"), kOffline, true);
    const int mid = send(topic("availability"), kOffline, true);
    const std::lock_guard<std::mutex> lock(mutex);
    last_word = mid;
    return;
  }
  send(topic("availability"), kOnline, true);
  if (requests != nullptr) {
    for (const std::string& level : levels) subscribe(topic(level + "/set"));
  }
  // Home Assistant says "online" here when it starts: it then wants the configs again.
  if (options.discovery) subscribe(options.discovery_prefix + "/status");
  send_all(latest);
  pump_discovery();
}

void MqttSink::disconnected(int rc) {
  const bool was_connected = connected.exchange(false);
  const std::lock_guard<std::mutex> lock(mutex);
  acknowledgement.notify_all();
  if (stopping || reported_down || reported_refusal) return;
  if (was_connected) {
    log.warning("MQTT connection to " + where + " lost; reconnecting");
  } else {
    log.warning("MQTT broker at " + where + ": cannot connect (" + mosquitto_strerror(rc) +
                "); retrying");
  }
  reported_down = true;
}

void MqttSink::acknowledged(int mid) {
  // Acknowledgements of messages sent before a reconnection may still come in: never below 0.
  int outstanding = unacknowledged.load();
  while (outstanding > 0 && !unacknowledged.compare_exchange_weak(outstanding, outstanding - 1)) {
  }
  {
    const std::lock_guard<std::mutex> lock(mutex);
    last_acknowledged = mid;
    acknowledgement.notify_all();
  }
  pump_discovery();
}

void MqttSink::failed(const char* text) {
  if (connected) return;
  const std::lock_guard<std::mutex> lock(mutex);
  if (stopping || reported_down || reported_refusal) return;
  log.warning("MQTT broker at " + where + ": cannot connect (" + text + "); retrying");
  reported_down = true;
}

void MqttSink::received(const mosquitto_message& message) {
  if (message.topic == nullptr) return;
  const std::string_view topic_name = message.topic;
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
  // PREFIX/LEVEL/set of a unit of the sink.
  const std::string start = options.prefix + "/";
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
    if (found == by_level.end()) return;
    unit_name = found->second->name;
    quiet_time = !mqtt5 && std::chrono::steady_clock::now() - subscribed_at < kSubscriptionQuiet;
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
                     : parse_set_message(payload);
  if (!set.command) {
    unit_log.warning("MQTT set message refused: " + set.refusal);
    answer(level, "rejected");
    return;
  }
  const bool queued = requests->submit(
      unit_name, *set.command, "over MQTT", [this, level, unit_log](const CommandAnswer& done) {
        if (!done.outcome) unit_log.warning("MQTT set message refused: " + done.refusal);
        answer(level,
               done.outcome ? outcome_text(*done.outcome) : outcome_text(CommandOutcome::rejected));
      });
  if (!queued) {
    unit_log.warning("MQTT set message refused: too many commands wait already");
    answer(level, "rejected");
  }
}

void MqttSink::answer(const std::string& level, const std::string& outcome) {
  send(topic(level + "/set/result"), outcome, false);
}

}  // namespace kv::app

// The MQTT sink's connection: made once started, kept by libmosquitto's thread, ended by a
// deadline; and the callbacks through which that thread reaches the sink.
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <atomic>

#include "app/base/net_address.h"
#include "app/sinks/mqtt_sink.h"

namespace kv::app {
namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr unsigned kFirstRetrySeconds = 1;
constexpr unsigned kLastRetrySeconds = 30;
// What the last words get when the sink ends without a deadline of the process.
constexpr auto kOwnStopTime = std::chrono::milliseconds(700);
// Of a stop's deadline, what the last words ("offline") keep for themselves, and how often the
// sending of the discovery configs is looked at until then.
constexpr auto kLastWordsTime = std::chrono::milliseconds(250);
constexpr auto kDiscoveryLook = std::chrono::milliseconds(20);

void ensure_mosquitto() {
  static const int initialised = mosquitto_lib_init();
  (void)initialised;
}

}  // namespace

MqttSink::MqttSink(MqttOptions mqtt_options, MqttAddress broker, CommandEntry* commands,
                   Log sink_log)
    : options(std::move(mqtt_options)),
      address(std::move(broker)),
      requests(options.commands ? commands : nullptr),
      log(std::move(sink_log)),
      where(HostPort{address.host, address.port}.text()),
      site_topics(options.prefix + "/" + options.site + "/") {
  ensure_mosquitto();
  // Of the site, so that a broker's log tells the sites apart, and of the process, so that two
  // kvhosts never take each other's session; a client of its own for each sink of the process,
  // so that the sink a reload builds never takes over the session of the one it replaces,
  // which ends with its own last words.
  static std::atomic<int> sinks_made{0};
  const int made = ++sinks_made;
  const std::string client_id = "kvhost-" + options.site + "-" + std::to_string(getpid()) +
                                (made > 1 ? "-" + std::to_string(made) : "");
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
    // No pass phrase: an encrypted key fails rather than asking on a terminal.
    const int rc = mosquitto_tls_set(mosq, cafile, cafile ? nullptr : "/etc/ssl/certs", certfile,
                                     keyfile, [](char*, int, int, void*) { return 0; });
    if (rc != MOSQ_ERR_SUCCESS) {
      log.error(std::string("MQTT: TLS setup failed: ") + mosquitto_strerror(rc));
    }
  }
}

void MqttSink::start() {
  if (mosq == nullptr || started) return;
  started = true;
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
  attempt_failed = true;
  acknowledgement.notify_all();
  if (!stopping && !reported_down) {
    log.warning("MQTT broker at " + where + ": " + mosquitto_strerror(rc) + "; retrying");
    reported_down = true;
  }
}

void MqttSink::round_ended() {
  refusals.due();
}

void MqttSink::finish_by(std::chrono::steady_clock::time_point deadline) {
  refusals.finish();
  if (mosq == nullptr) return;
  std::vector<std::string> offline;
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (stopping) return;
    // The configs still to send go first (a run of one cycle ends before most are sent),
    // leaving the last words their share of the deadline.
    const auto configs_by = deadline - kLastWordsTime;
    while (options.discovery && !(connected && discovery_unit >= unit_order.size()) &&
           std::chrono::steady_clock::now() < configs_by) {
      acknowledgement.wait_until(
          lock, std::min(configs_by, std::chrono::steady_clock::now() + kDiscoveryLook));
    }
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
  if (!started) {
    // Never connected: no thread of libmosquitto's holds the client.
    mosquitto_destroy(mosq);
    return;
  }
  finish_by(std::chrono::steady_clock::now() + kOwnStopTime);
  {
    // A connection under way that has not failed may still come in time: its last words
    // (connected_with) are waited for until the deadline.
    std::unique_lock<std::mutex> lock(mutex);
    if (!connected && !attempt_failed) {
      acknowledgement.wait_until(lock, stop_deadline,
                                 [&] { return last_word != 0 || attempt_failed; });
    }
    // The last word is acknowledged once the broker has the messages before it too.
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

void MqttSink::subscribe(const std::string& topic_name) {
  // MQTT 5: no retained message at subscription, and a live one keeps its flag, so that a
  // retained "set" is always known as one.
  const int options_v5 = MQTT_SUB_OPT_SEND_RETAIN_NEVER | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED;
  mosquitto_subscribe_v5(mosq, nullptr, topic_name.c_str(), kQos, mqtt5 ? options_v5 : 0, nullptr);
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
    attempt_failed = rc != 0;
    acknowledgement.notify_all();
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
    ++connections;
    subscribed_at = std::chrono::steady_clock::now();
    discovery_unit = 0;
    discovery_index = 0;
    for (const Unit* unit : unit_order) {
      levels.push_back(unit->level);
      const std::string base = topic(unit->level) + "/";
      if (!unit->availability.empty())
        latest.push_back({base + "availability", unit->availability, true});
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
    // Connected while the run ends: the units' latest (a short run's cycles completed before
    // the broker answered), then the last words, which a clean disconnect needs since the
    // broker then keeps the last will to itself.
    for (const Outgoing& message : latest) {
      if (!message.availability) send(message.topic, message.payload, true);
    }
    for (const std::string& level : levels) send(topic(level + "/availability"), kOffline, true);
    const int mid = send(topic("availability"), kOffline, true);
    const std::lock_guard<std::mutex> lock(mutex);
    last_word = mid;
    acknowledgement.notify_all();
    return;
  }
  // What others said on the availability topics before this "online" comes first.
  watch_topics();
  send(topic("availability"), kOnline, true);
  // Every unit's, and those of units the site does not have, which are answered "rejected".
  if (requests != nullptr) subscribe(topic("+/set"));
  // Home Assistant says "online" here when it starts: it then wants the configs again.
  if (options.discovery) subscribe(options.discovery_prefix + "/status");
  send_all(latest);
  pump_discovery();
}

void MqttSink::disconnected(int rc) {
  const bool was_connected = connected.exchange(false);
  const std::lock_guard<std::mutex> lock(mutex);
  attempt_failed = true;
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
  attempt_failed = true;
  acknowledgement.notify_all();
  if (stopping || reported_down || reported_refusal) return;
  log.warning("MQTT broker at " + where + ": cannot connect (" + text + "); retrying");
  reported_down = true;
}

}  // namespace kv::app

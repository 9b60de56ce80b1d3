#include "app/sinks/mqtt_sink.h"

#include <mosquitto.h>
#include <unistd.h>

#include <jsoncpp/json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "app/base/time_text.h"
#include "app/sinks/mqtt_messages.h"
#include "app/sinks/mqtt_set_message.h"
#include "record/record.h"

namespace kv::app {
namespace {

constexpr int kQos = 1;
constexpr int kKeepAliveSeconds = 30;
constexpr unsigned kFirstRetrySeconds = 1;
constexpr unsigned kLastRetrySeconds = 30;
// QoS 1 messages not yet acknowledged; beyond this a cycle's state is not published (the
// latest is published again once the broker catches up or the connection comes back).
constexpr int kMaxUnacknowledged = 16;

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

// One unit's connection. The poller's thread publishes cycles; libmosquitto's thread calls back
// on connection, acknowledgement and message. `mutex` guards the latest messages and is never
// held while calling into libmosquitto, which takes locks of its own around its callbacks.
class MqttSink::UnitLink {
 public:
  UnitLink(const MqttOptions& options, const MqttAddress& address, const std::string& unit,
           CommandEntry* commands, const Log& sink_log)
      : unit_name(unit),
        log(sink_log.about(unit)),
        base(options.prefix + "/" + topic_level(unit)),
        where(address.host + ":" + std::to_string(address.port)),
        requests(options.commands ? commands : nullptr) {
    ensure_library();
    const std::string client_id = "kvhost-" + std::to_string(getpid()) + "-" + topic_level(unit);
    mosq = mosquitto_new(client_id.c_str(), true, this);
    if (mosq == nullptr) {
      log.error("MQTT: cannot create a client for " + unit);
      return;
    }
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq, on_connect);
    mosquitto_disconnect_callback_set(mosq, on_disconnect);
    mosquitto_publish_callback_set(mosq, on_publish);
    mosquitto_message_callback_set(mosq, on_message);
    mosquitto_log_callback_set(mosq, on_log);
    mosquitto_reconnect_delay_set(mosq, kFirstRetrySeconds, kLastRetrySeconds, true);
    const std::string will = topic("availability");
    mosquitto_will_set(mosq, will.c_str(), 7, "offline", kQos, true);
    if (!options.username.empty()) {
      mosquitto_username_pw_set(mosq, options.username.c_str(),
                                options.password.empty() ? nullptr : options.password.c_str());
    }
    if (address.tls) {
      const char* cafile = options.cafile.empty() ? nullptr : options.cafile.c_str();
      const int rc = mosquitto_tls_set(mosq, cafile, cafile ? nullptr : "/etc/ssl/certs", nullptr,
                                       nullptr, nullptr);
      if (rc != MOSQ_ERR_SUCCESS) {
        log.error(std::string("MQTT: TLS setup failed: ") + mosquitto_strerror(rc));
      }
    }
    mosquitto_loop_start(mosq);
    const int rc =
        mosquitto_connect_async(mosq, address.host.c_str(), address.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
      log.warning("MQTT broker at " + where + ": " + mosquitto_strerror(rc) + "; retrying");
      const std::lock_guard<std::mutex> lock(mutex);
      reported_down = true;
    }
  }

  ~UnitLink() {
    if (mosq == nullptr) return;
    const int mid = send(topic("availability"), "offline", true);
    {
      std::unique_lock<std::mutex> lock(mutex);
      stopping = true;
      if (mid != 0) {
        acknowledged.wait_for(lock, std::chrono::seconds(2),
                              [&] { return last_acknowledged == mid || !connected; });
      }
    }
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
  }

  void completed(const KV7120PD9HX2_Data_t& record, const std::string& time) {
    const std::string state = state_message(record, time);
    const std::string alarms = alarms_message(record);
    bool alarms_changed = false;
    bool came_online = false;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      latest_state = state;
      alarms_changed = alarms != latest_alarms;
      latest_alarms = alarms;
      came_online = availability != "online";
      availability = "online";
    }
    if (unacknowledged < kMaxUnacknowledged) send(topic("state"), state, true);
    if (alarms_changed) send(topic("alarms"), alarms, true);
    if (came_online) send(topic("availability"), "online", true);
  }

  void set_online(bool online) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      // "online" waits for a completed cycle.
      if (online || availability != "online") return;
      availability = "offline";
    }
    send(topic("availability"), "offline", true);
  }

 private:
  std::string topic(const char* leaf) const { return base + "/" + leaf; }

  // Publishes at QoS 1 and gives the message id, or 0 when nothing was sent. Nothing is
  // queued while the connection is down: the latest messages go out again on reconnection.
  int send(const std::string& topic_name, const std::string& payload, bool retain) {
    if (!connected || mosq == nullptr) return 0;
    int mid = 0;
    const int rc =
        mosquitto_publish(mosq, &mid, topic_name.c_str(), static_cast<int>(payload.size()),
                          payload.data(), kQos, retain);
    if (rc != MOSQ_ERR_SUCCESS) return 0;
    ++unacknowledged;
    return mid;
  }

  static void on_connect(mosquitto*, void* self, int rc) {
    static_cast<UnitLink*>(self)->connected_with(rc);
  }
  static void on_disconnect(mosquitto*, void* self, int rc) {
    static_cast<UnitLink*>(self)->disconnected(rc);
  }
  static void on_publish(mosquitto*, void* self, int mid) {
    UnitLink& link = *static_cast<UnitLink*>(self);
    // Acknowledgements of messages sent before a reconnection may still come in: never below 0.
    int outstanding = link.unacknowledged.load();
    while (outstanding > 0 &&
           !link.unacknowledged.compare_exchange_weak(outstanding, outstanding - 1)) {
    }
    const std::lock_guard<std::mutex> lock(link.mutex);
    link.last_acknowledged = mid;
    link.acknowledged.notify_all();
  }
  // libmosquitto tells a failed TLS handshake only through its log.
  static void on_log(mosquitto*, void* self, int level, const char* text) {
    if (level == MOSQ_LOG_ERR && text != nullptr) static_cast<UnitLink*>(self)->failed(text);
  }
  static void on_message(mosquitto*, void* self, const mosquitto_message* message) {
    static_cast<UnitLink*>(self)->received(*message);
  }

  void connected_with(int rc) {
    std::string state;
    std::string alarms;
    std::string available;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (rc != 0) {
        if (!reported_refusal) {
          log.error("MQTT broker at " + where +
                    " refused the connection: " + mosquitto_connack_string(rc));
          reported_refusal = true;
        }
        return;
      }
      if (reported_down || reported_refusal) {
        log.warning("MQTT broker at " + where + " connected");
      }
      reported_down = false;
      reported_refusal = false;
      state = latest_state;
      alarms = latest_alarms;
      available = availability;
    }
    connected = true;
    unacknowledged = 0;
    if (requests != nullptr) {
      const std::string set = topic("set");
      mosquitto_subscribe(mosq, nullptr, set.c_str(), kQos);
    }
    if (!available.empty()) send(topic("availability"), available, true);
    if (!state.empty()) send(topic("state"), state, true);
    if (!alarms.empty()) send(topic("alarms"), alarms, true);
  }

  void disconnected(int rc) {
    const bool was_connected = connected.exchange(false);
    const std::lock_guard<std::mutex> lock(mutex);
    acknowledged.notify_all();
    if (stopping || reported_down || reported_refusal) return;
    if (was_connected) {
      log.warning("MQTT connection to " + where + " lost; reconnecting");
    } else {
      log.warning("MQTT broker at " + where + ": cannot connect (" + mosquitto_strerror(rc) +
                  "); retrying");
    }
    reported_down = true;
  }

  void failed(const char* text) {
    if (connected) return;
    const std::lock_guard<std::mutex> lock(mutex);
    if (stopping || reported_down || reported_refusal) return;
    log.warning("MQTT broker at " + where + ": cannot connect (" + text + "); retrying");
    reported_down = true;
  }

  void received(const mosquitto_message& message) {
    if (requests == nullptr || message.topic == nullptr || topic("set") != message.topic) return;
    const std::string payload(
        static_cast<const char*>(message.payload),
        static_cast<std::size_t>(message.payloadlen > 0 ? message.payloadlen : 0));
    // A retained command would run again at every reconnection: only live ones count.
    const SetMessage set = message.retain
                               ? SetMessage{std::nullopt, "retained: only live messages are taken"}
                               : parse_set_message(payload);
    if (!set.command) {
      log.warning("MQTT set message refused: " + set.refusal);
      answer("rejected");
      return;
    }
    const bool queued =
        requests->submit(unit_name, *set.command, "over MQTT", [this](const CommandAnswer& done) {
          answer(done.outcome ? outcome_text(*done.outcome)
                              : outcome_text(CommandOutcome::rejected));
        });
    if (!queued) {
      log.warning("MQTT set message refused: too many commands wait already");
      answer("rejected");
    }
  }

  void answer(const std::string& outcome) { send(topic("set/result"), outcome, false); }

  const std::string unit_name;
  const Log log;
  const std::string base;
  const std::string where;
  CommandEntry* const requests;
  mosquitto* mosq = nullptr;
  std::atomic<bool> connected{false};
  std::atomic<int> unacknowledged{0};

  std::mutex mutex;
  std::condition_variable acknowledged;
  bool stopping = false;
  bool reported_down = false;
  bool reported_refusal = false;
  int last_acknowledged = 0;
  std::string availability;  // empty until the first completed cycle
  std::string latest_state;
  std::string latest_alarms;
};

MqttSink::MqttSink(MqttOptions mqtt_options, MqttAddress broker, CommandEntry* commands,
                   Log sink_log)
    : options(std::move(mqtt_options)),
      address(std::move(broker)),
      command_entry(commands),
      log(std::move(sink_log)) {}

MqttSink::~MqttSink() = default;

MqttSink::UnitLink& MqttSink::link(const std::string& unit) {
  const std::lock_guard<std::mutex> lock(links_mutex);
  std::unique_ptr<UnitLink>& found = links[unit];
  if (!found) found = std::make_unique<UnitLink>(options, address, unit, command_entry, log);
  return *found;
}

void MqttSink::connect_unit(const std::string& unit) {
  link(unit);
}

bool MqttSink::cycle_completed(const CompletedCycle& cycle) {
  const std::optional<KV7120PD9HX2_Data_t> record = record_of(cycle.record);
  if (!record) return true;
  link(cycle.unit).completed(*record, local_time_text(cycle.time));
  return true;
}

void MqttSink::unit_availability(const std::string& unit, bool online) {
  link(unit).set_online(online);
}

}  // namespace kv::app

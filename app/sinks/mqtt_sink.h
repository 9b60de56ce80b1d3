#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/log.h"
#include "app/base/repeated_lines.h"
#include "app/base/unit_command.h"
#include "app/sinks/cycle_sink.h"
#include "app/sinks/mqtt_address.h"
#include "app/store/alarm_tracker.h"
#include "view/device_model.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace kv::app {

struct MqttOptions {
  std::string prefix = "kvhost";
  std::string site;        // the site's name: every topic is PREFIX/SITE/...
  bool commands = false;   // subscribe to PREFIX/NAME/set
  std::string cafile;      // mqtts: the CA certificates; default: the system's
  std::string certfile;    // mqtts: kvhost's own certificate, for a broker that asks for one
  std::string keyfile;     // and its private key
  std::string username;    // from the settings file only
  std::string password;    // from the settings file only; never printed
  bool discovery = false;  // Home Assistant's discovery configs (mqtt_discovery.h)
  std::string discovery_prefix = "homeassistant";
  SetPointLimits set_points;  // what a "set" message may set, told to Home Assistant too
};

// The largest packet that kvhost takes from the broker: a "set" message and its topic. A
// broker of MQTT 5 sends nothing larger; one that speaks only 3.1.1 does, and kvhost then
// refuses it without copying it.
constexpr std::uint32_t kMaxIncomingPacket = 4096;

// Publishes each unit's cycles to an MQTT broker over one connection for the process
// (libmosquitto, MQTT 5, falling back to 3.1.1 for a broker that speaks no 5), every topic
// under the site's own level, so that sites share a broker without sharing a topic:
//   PREFIX/SITE/availability       kvhost's own: "online" while connected; "offline" at the
//                                  stop and as the connection's last will
//   PREFIX/SITE/NAME/state         every completed cycle, retained, QoS 1
//   PREFIX/SITE/NAME/alarms        on start and when the set of raised alarms changes,
//                                  retained: {key: label, ..., "since": {key: time raised}}
//   PREFIX/SITE/NAME/availability  "online" / "offline", retained
//   PREFIX/SITE/NAME/set           commands (mqtt_set_message.h), when enabled; answered with
//                                  the outcome word on PREFIX/SITE/NAME/set/result
// and, with discovery, Home Assistant's configs (mqtt_discovery.h), paced by the broker's
// acknowledgements. The connection runs on libmosquitto's thread and reconnects with back-off;
// while it is down only the latest messages are kept, and they are published again on
// reconnection.
// It watches its availability topics (mqtt_watch.cpp): an "offline" that another publisher
// writes there while kvhost runs is put back to "online", and a site that is online before
// kvhost's first connection (another kvhost of its name) is warned of, once; and it removes
// what an earlier kvhost, which had no site, left retained under PREFIX/NAME/..., once nobody
// publishes there.
class MqttSink : public CycleSink {
 public:
  // `commands` takes the "set" messages; it must outlive the sink. The address must be valid.
  // What the connection says (from libmosquitto's thread) goes to `log`. Nothing connects
  // before start().
  MqttSink(MqttOptions options, MqttAddress address, CommandEntry* commands, Log log = {});
  ~MqttSink() override;
  MqttSink(const MqttSink&) = delete;
  MqttSink& operator=(const MqttSink&) = delete;

  // Adds a unit before its first cycle, so that its "set" topic is served early.
  void connect_unit(const std::string& unit);
  // The unit's alarms raised before this run and since when (UTC seconds, by point key), as a
  // history database keeps them; before the unit's first cycle.
  void seed_alarms(const std::string& unit, const std::map<std::string, std::int64_t>& raised);

  // Connects, on a thread of its own: a broker that does not answer delays nothing.
  void start() override;
  bool cycle_completed(const CompletedCycle& cycle) override;
  void unit_availability(const std::string& unit, bool online) override;
  // Says the counts of refused "set" messages whose hour is over.
  void round_ended() override;
  // Says "offline" for every unit and for kvhost; the destructor waits for the broker's
  // acknowledgement and for the connection's end until `deadline`, and no longer.
  void finish_by(std::chrono::steady_clock::time_point deadline) override;

 private:
  static constexpr int kQos = 1;
  static constexpr const char* kOnline = "online";
  static constexpr const char* kOffline = "offline";

  // What the sink keeps of a unit: its topics and its latest messages.
  struct Unit {
    std::string name;
    std::string level;         // its topic level
    std::string availability;  // empty until the first completed cycle
    std::string state;
    std::string alarms;
  };
  // What libmosquitto's threads share with the sink: its callbacks' user data. It outlives the
  // sink as long as one of those threads runs.
  struct Link {
    std::mutex mutex;  // held while a callback is in the sink
    MqttSink* sink = nullptr;
    std::mutex ends_mutex;  // guards what follows
    std::condition_variable ended;
    bool connector_done = false;  // the first connect returned and the loop runs
    bool closed = false;          // the client is disconnected and destroyed
  };
  struct Outgoing {
    std::string topic;
    std::string payload;
    bool availability = false;  // a unit's "online" or "offline"
  };

  Unit& unit_named(const std::string& name);  // under `mutex`
  std::string topic(const std::string& leaf) const { return site_topics + leaf; }

  // The first connection, on a thread of its own; then libmosquitto's thread takes over.
  static void connect(std::shared_ptr<Link> link, mosquitto* mosq, std::string host, int port);
  void connect_failed(int rc);
  template <class Call>
  static void through(void* self, Call call);
  // Publishes at QoS 1 and gives the message id, or 0 when nothing was sent. Nothing is queued
  // while the connection is down: the latest messages go out again on reconnection.
  int send(const std::string& topic_name, const std::string& payload, bool retain);
  void send_all(const std::vector<Outgoing>& messages);
  void subscribe(const std::string& topic_name);
  // Sends discovery configs while few messages wait for their acknowledgement.
  void pump_discovery();

  static void on_connect(mosquitto*, void* self, int rc, int flags, const mqtt5__property*);
  static void on_disconnect(mosquitto*, void* self, int rc, const mqtt5__property*);
  static void on_publish(mosquitto*, void* self, int mid, int rc, const mqtt5__property*);
  static void on_message(mosquitto*, void* self, const mosquitto_message* message,
                         const mqtt5__property*);
  static void on_log(mosquitto*, void* self, int level, const char* text);

  void connected_with(int rc);
  void disconnected(int rc);
  void acknowledged(int mid);
  void failed(const char* text);
  void received(const mosquitto_message& message);
  // The availability topics and those of an earlier kvhost (mqtt_watch.cpp).
  void watch_topics();
  bool watched(const std::string& topic_name, std::string_view payload, bool retained);
  bool earlier(const std::string& topic_name, std::string_view payload, bool retained);
  void warn_of_another(const std::string& text);
  void answer(const std::string& level, const std::string& outcome);

  const MqttOptions options;
  const MqttAddress address;
  CommandEntry* const requests;
  const Log log;
  const std::string where;
  const std::string site_topics;  // "PREFIX/SITE/"
  mosquitto* mosq = nullptr;
  std::shared_ptr<Link> link;
  bool started = false;  // the poller's thread only
  std::atomic<bool> connected{false};
  std::atomic<bool> mqtt5{true};
  std::atomic<int> unacknowledged{0};

  // Guards what follows; never held while calling into libmosquitto, which holds locks of its
  // own around its callbacks.
  std::mutex mutex;
  std::condition_variable acknowledgement;
  bool stopping = false;
  std::chrono::steady_clock::time_point stop_deadline;
  int last_word = 0;            // the message id of kvhost's "offline"
  bool attempt_failed = false;  // the latest attempt to connect failed
  bool reported_down = false;
  bool reported_refusal = false;
  int last_acknowledged = 0;
  std::chrono::steady_clock::time_point subscribed_at;
  int connections = 0;                                 // made in this run, this one counted
  bool another_said = false;                           // the warning of another publisher is given
  std::vector<std::string> earlier_said;               // the earlier topics warned of
  std::map<std::string, std::unique_ptr<Unit>> units;  // by name
  std::vector<Unit*> unit_order;                       // in the order added
  std::map<std::string, Unit*> by_level;               // by topic level
  std::size_t discovery_unit = 0;  // the next config to send: its unit and index
  std::size_t discovery_index = 0;
  AlarmTracker alarms;  // the poller's thread only
  // Refused "set" messages: a flood of them is said once and counted.
  RepeatedWarnings refusals;
  // The units whose alarms message shows the tracker's state: it is made again only when their
  // alarms change (or are seeded). The poller's thread only.
  std::set<std::string> alarms_shown;
};

}  // namespace kv::app

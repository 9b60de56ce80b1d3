#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/log.h"
#include "app/base/unit_command.h"
#include "app/sinks/cycle_sink.h"
#include "record/record.h"

namespace kv::app {

struct MqttOptions {
  std::string prefix = "kvhost";
  bool commands = false;  // subscribe to PREFIX/NAME/set
  std::string cafile;     // mqtts: the CA certificates; default: the system's
  std::string username;   // from the settings file only
  std::string password;   // from the settings file only; never printed
};

struct MqttAddress {
  std::string host;
  int port = 1883;
  bool tls = false;
};

// The broker's address, or why the URL is none: a text that follows the setting's name
// ("must be mqtt://HOST[:PORT] ..."). A user or password in the URL is never repeated.
std::optional<MqttAddress> parse_mqtt_url(const std::string& url, std::string& error);

// Publishes each unit's cycles to an MQTT broker (libmosquitto, one connection per unit so
// that each unit has its own last will):
//   PREFIX/NAME/state         every completed cycle, retained, QoS 1
//   PREFIX/NAME/alarms        on start and when the set of raised alarms changes, retained
//   PREFIX/NAME/availability  "online" / "offline", retained; "offline" is the last will
//   PREFIX/NAME/set           commands (mqtt_set_message.h), when enabled; answered with the
//                             outcome word on PREFIX/NAME/set/result
// The connection runs on libmosquitto's thread and reconnects with back-off; while it is
// down only the latest messages are kept, and they are published again on reconnection.
class MqttSink : public CycleSink {
 public:
  // `commands` takes the "set" messages; it must outlive the sink. The address must be valid.
  // What the links say (from libmosquitto's threads) goes to `log`, about their units.
  MqttSink(MqttOptions options, MqttAddress address, CommandEntry* commands, Log log = {});
  ~MqttSink() override;
  MqttSink(const MqttSink&) = delete;
  MqttSink& operator=(const MqttSink&) = delete;

  // Connects a unit's link before its first cycle, so that its "set" topic is served early.
  void connect_unit(const std::string& unit);

  bool cycle_completed(const CompletedCycle& cycle) override;
  void unit_availability(const std::string& unit, bool online) override;

  class UnitLink;

 private:
  UnitLink& link(const std::string& unit);

  MqttOptions options;
  MqttAddress address;
  CommandEntry* command_entry;
  Log log;
  std::mutex links_mutex;
  std::map<std::string, std::unique_ptr<UnitLink>> links;
};

}  // namespace kv::app

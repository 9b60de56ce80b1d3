#pragma once

#include <optional>
#include <string>

namespace kv::app {

// Where the MQTT broker is: `--mqtt` read.
struct MqttAddress {
  std::string host;  // an IPv6 address without its brackets
  int port = 1883;
  bool tls = false;
};

// The broker's address of mqtt://HOST[:PORT] or mqtts://HOST[:PORT], or why the URL is none:
// a text that follows the setting's name ("must be mqtt://HOST[:PORT] ..."). A user or
// password in the URL is never repeated.
std::optional<MqttAddress> parse_mqtt_url(const std::string& url, std::string& error);

}  // namespace kv::app

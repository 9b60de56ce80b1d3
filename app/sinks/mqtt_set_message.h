#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/command_parser.h"
#include "app/base/unit_command.h"

namespace kv::app {

// A "set" message is a JSON object of at most kMaxSetMessage bytes:
//   {"action": "on"}   {"action": "off"}
//   {"action": "temperature", "value": 23.5}   (°C)
//   {"action": "humidity", "value": 55}        (%RH)
// the value a JSON number, or a text read as the command line reads it ("23.5", "23,5"),
// within the site's limits. Nothing else is a command: MQTT offers the actions of operation.
constexpr std::size_t kMaxSetMessage = 1024;

struct SetMessage {
  std::optional<UnitCommand> command;
  std::string refusal;  // why, without a command
};

// Reads a message without any other effect, whatever its bytes.
SetMessage parse_set_message(std::string_view payload, const SetPointLimits& limits);

}  // namespace kv::app

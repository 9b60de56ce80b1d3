#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/unit_command.h"

namespace kv::app {

// A "set" message is a JSON object of at most kMaxSetMessage bytes:
//   {"action": "on"}   {"action": "off"}
//   {"action": "temperature", "value": 23.5}   (°C)
//   {"action": "humidity", "value": 55}        (%RH)
// a value being a number from 0 to 6553.5 in steps of a tenth. Nothing else is a command.
constexpr std::size_t kMaxSetMessage = 1024;

struct SetMessage {
  std::optional<UnitCommand> command;
  std::string refusal;  // why, without a command
};

// Reads a message without any other effect, whatever its bytes.
SetMessage parse_set_message(std::string_view payload);

}  // namespace kv::app

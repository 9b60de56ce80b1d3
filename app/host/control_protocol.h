#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/base/command_parser.h"
#include "app/base/unit_command.h"

namespace kv::app {

// What goes through the control socket: one line of JSON each way, one request per
// connection. A request names the unit by its slave address (or its name) and carries a
// command of the vocabulary by its action's word and that action's members:
//   {"slave": 1, "action": "on"}                  "off" likewise
//   {"slave": 1, "action": "temperature", "tenths": 235}        "humidity" likewise
//   {"slave": 1, "action": "register", "address": 40, "value": 240}
//   {"slave": 1, "action": "registers", "address": 60, "values": [1, 2, 3]}
//   {"slave": 1, "action": "signal", "id": "140800280010"}      with "value": "55" to set
//   {"unit": "crac-2", "action": "off"}
// The form that earlier clients sent, a DeviceIoControl code and its input bytes in hex, is
// taken too for the codes of commands: {"slave": 1, "code": 106, "input": "1900"}.
//   answer: {"outcome": "confirmed"}, or {"error": "no unit with slave address 4"}
struct ControlRequest {
  int slave = 0;     // 0: by name
  std::string unit;  // empty: by slave address
  UnitCommand command;
};

// A request is a few hundred bytes; anything beyond this is refused unread.
constexpr std::size_t kMaxControlRequest = 64u << 10;

std::string request_line(const ControlRequest& request);
// The request of a line, its command read by parse_command under `rules` (every action is
// offered: the socket's users are on the controller itself); nothing, with the reason in
// `error` ("not a request: ..."), when it is not one.
std::optional<ControlRequest> parse_request(const std::string& line, const CommandRules& rules,
                                            std::string& error);

std::string answer_line(const CommandAnswer& answer);
// The answer of a line; a refusal when it is not one.
CommandAnswer parse_answer(const std::string& line);

}  // namespace kv::app

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/host/host_session.h"

namespace kv::app {

// What goes through the control socket: one line of JSON each way, one request per
// connection.
//   request: {"slave": 1, "code": 106, "input": "1900"}  (input bytes in hexadecimal)
//   answer:  {"outcome": "confirmed"}, or {"error": "no unit with slave address 4"}
struct ControlRequest {
  int slave = 0;
  int code = 0;
  std::vector<unsigned char> input;
};

struct ControlAnswer {
  std::optional<CommandOutcome> outcome;  // nothing: refused, see error
  std::string error;
};

// A request is a few hundred bytes; anything beyond this is refused unread.
constexpr std::size_t kMaxControlRequest = 64u << 10;

std::string request_line(const ControlRequest& request);
// The request of a line; nothing, with the reason in `error`, when it is not one.
std::optional<ControlRequest> parse_request(const std::string& line, std::string& error);

std::string answer_line(const ControlAnswer& answer);
// The answer of a line; an error answer when it is not one.
ControlAnswer parse_answer(const std::string& line);

}  // namespace kv::app

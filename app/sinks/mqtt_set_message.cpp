/*
 * Turns the bytes of a "set" message into a command or a reason for refusal. The JSON is checked
 * for size and shape first, then its members become command-line words, which parse_command judges
 * against the limits.
 */
#include "app/sinks/mqtt_set_message.h"

#include <string>
#include <utility>
#include <vector>

#include <jsoncpp/json/value.h>

#include "app/base/json_reading.h"

namespace kv::app {
namespace {

SetMessage refused(std::string why) {
  return {std::nullopt, std::move(why)};
}

// "value" as the word parse_command reads: a text as it is, a number as its decimal text
// (never through binary: 23.55 is "23.55"); nothing for any other JSON.
std::optional<std::string> value_word(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isBool() || !value.isNumeric()) return std::nullopt;
  // asString would write a double with 17 significant digits, 23.55 as "23.550000000000001";
  // integers have no such tail.
  if (value.type() == Json::realValue) return decimal_text(value.asDouble());
  return value.asString();
}

}  // namespace

SetMessage parse_set_message(std::string_view payload, const SetPointLimits& limits) {
  if (payload.size() > kMaxSetMessage) {
    return refused("larger than " + std::to_string(kMaxSetMessage) + " bytes");
  }
  const JsonText read = read_json(payload, {kMaxSetMessage, 16});
  const Json::Value& message = read.value;
  if (!read || !message.isObject()) return refused("not a JSON object");
  for (const std::string& member : message.getMemberNames()) {
    if (member != "action" && member != "value") {
      return refused("unknown member (an object of \"action\" and \"value\")");
    }
  }
  // On a const value, [] gives null for an absent member, so a missing action fails the next test
  // too.
  const Json::Value& action = message["action"];
  if (!action.isString()) return refused("no \"action\" text");
  std::vector<std::string> words{action.asString()};
  // {"action": "humidity", "value": 55} becomes the words "humidity" and "55"; an explicit null
  // counts as present and is refused.
  if (message.isMember("value")) {
    const std::optional<std::string> value = value_word(message["value"]);
    if (!value) return refused("\"value\" must be a number, or a text such as \"23.5\"");
    words.push_back(*value);
  }
  ParsedCommand command = parse_command(words, CommandScope::operation, CommandRules{limits, {}});
  return {std::move(command.command), std::move(command.refusal)};
}

}  // namespace kv::app

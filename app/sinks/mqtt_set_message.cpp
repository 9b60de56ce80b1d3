#include "app/sinks/mqtt_set_message.h"

#include <memory>
#include <vector>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/value.h>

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
  if (value.type() == Json::realValue) return decimal_text(value.asDouble());
  return value.asString();
}

}  // namespace

SetMessage parse_set_message(std::string_view payload, const SetPointLimits& limits) {
  if (payload.size() > kMaxSetMessage) {
    return refused("larger than " + std::to_string(kMaxSetMessage) + " bytes");
  }
  Json::CharReaderBuilder builder;
  builder["strictRoot"] = true;
  builder["rejectDupKeys"] = true;
  builder["failIfExtra"] = true;
  builder["stackLimit"] = 16;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value message;
  bool parsed = false;
  try {
    parsed = reader->parse(payload.data(), payload.data() + payload.size(), &message, nullptr);
  } catch (const Json::Exception&) {
    parsed = false;  // nested too deeply
  }
  if (!parsed || !message.isObject()) return refused("not a JSON object");
  for (const std::string& member : message.getMemberNames()) {
    if (member != "action" && member != "value") {
      return refused("unknown member (an object of \"action\" and \"value\")");
    }
  }
  const Json::Value& action = message["action"];
  if (!action.isString()) return refused("no \"action\" text");
  std::vector<std::string> words{action.asString()};
  if (message.isMember("value")) {
    const std::optional<std::string> value = value_word(message["value"]);
    if (!value) return refused("\"value\" must be a number, or a text such as \"23.5\"");
    words.push_back(*value);
  }
  ParsedCommand command = parse_command(words, CommandScope::operation, CommandRules{limits, {}});
  return {std::move(command.command), std::move(command.refusal)};
}

}  // namespace kv::app

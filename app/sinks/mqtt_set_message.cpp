#include "app/sinks/mqtt_set_message.h"

#include <cmath>

#include <jsoncpp/json/value.h>

#include "app/base/json_reading.h"

namespace kv::app {
namespace {

// A set point is written in tenths into one register.
constexpr double kMaxTenths = 65535;
// How far from a whole number of tenths a value may be: what a decimal fraction costs in
// binary, far below a tenth.
constexpr double kTenthTolerance = 1e-6;

SetMessage refused(std::string why) {
  return {std::nullopt, std::move(why)};
}

}  // namespace

SetMessage parse_set_message(std::string_view payload) {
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
  const Json::Value& action = message["action"];
  if (!action.isString()) return refused("no \"action\" text");
  const std::string name = action.asString();
  const bool has_value = message.isMember("value");
  if (name == "on" || name == "off") {
    if (has_value) return refused("\"" + name + "\" takes no \"value\"");
    return {name == "on" ? UnitCommand::switch_on() : UnitCommand::switch_off(), ""};
  }
  if (name != "temperature" && name != "humidity") {
    return refused("unknown action (on, off, temperature or humidity)");
  }
  const Json::Value& value = message["value"];
  if (!value.isNumeric() || value.isBool()) {
    return refused("\"" + name + "\" needs a number \"value\"");
  }
  const double tenths = value.asDouble() * 10;
  const double whole = std::round(tenths);
  if (!std::isfinite(tenths) || std::fabs(tenths - whole) > kTenthTolerance || whole < 0 ||
      whole > kMaxTenths) {
    return refused("\"value\" must be 0 to 6553.5, to a tenth");
  }
  const long set_point = static_cast<long>(whole);
  return {name == "temperature" ? UnitCommand::temperature(set_point)
                                : UnitCommand::humidity(set_point),
          ""};
}

}  // namespace kv::app

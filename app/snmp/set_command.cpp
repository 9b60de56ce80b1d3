/*
 * Turns a SET's value into the words of a command and has parse_command check them against the
 * limits; set_point_of serves both writable_point and set_command, so the two agree on which
 * points can be written.
 */
#include "app/snmp/set_command.h"

#include <cstring>
#include <utility>
#include <vector>

#include "app/base/command_parser.h"

namespace kv::app {
namespace {

constexpr const char* kSwitchPoint = "unit_on_off";

const CommandedSetPoint* set_point_of(const view::Point& point) {
  for (const CommandedSetPoint& row : kCommandedSetPoints) {
    if (std::strcmp(row.point, point.key) == 0) return &row;
  }
  return nullptr;
}

SetCommand refused(SetRefusal refusal) {
  return {std::nullopt, refusal};
}

}  // namespace

bool writable_point(const view::Point& point) {
  return set_point_of(point) != nullptr || std::strcmp(point.key, kSwitchPoint) == 0;
}

SetCommand set_command(const view::Point& point, const SetValue& value,
                       const SetPointLimits& limits) {
  std::vector<std::string> words;
  if (const CommandedSetPoint* set_point = set_point_of(point)) {
    if (!value.is_integer) return refused(SetRefusal::wrong_type);
    words = {action_name(set_point->action), tenths_text(value.number)};
  } else if (std::strcmp(point.key, kSwitchPoint) == 0) {
    if (value.is_integer) return refused(SetRefusal::wrong_type);
    // Compared exactly: "ON" or an empty text is a wrong value.
    if (value.text != "on" && value.text != "off") return refused(SetRefusal::wrong_value);
    words = {value.text};
  } else {
    return refused(SetRefusal::not_writable);
  }
  ParsedCommand parsed = parse_command(words, CommandScope::operation, CommandRules{limits, {}});
  if (!parsed.command) return refused(SetRefusal::wrong_value);
  // The refusal means nothing once there is a command, so callers look at the command first.
  return {std::move(parsed.command), SetRefusal::not_writable};
}

}  // namespace kv::app

#include "app/snmp/set_command.h"

#include <cstring>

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

SetCommand set_command(const view::Point& point, const SetValue& value) {
  if (const CommandedSetPoint* set_point = set_point_of(point)) {
    if (!value.is_integer) return refused(SetRefusal::wrong_type);
    if (value.number < set_point->lowest || value.number > set_point->highest) {
      return refused(SetRefusal::wrong_value);
    }
    return {set_point->action == UnitAction::temperature ? UnitCommand::temperature(value.number)
                                                         : UnitCommand::humidity(value.number),
            SetRefusal::not_writable};
  }
  if (std::strcmp(point.key, kSwitchPoint) != 0) return refused(SetRefusal::not_writable);
  if (value.is_integer) return refused(SetRefusal::wrong_type);
  if (value.text == "on") return {UnitCommand::switch_on(), SetRefusal::not_writable};
  if (value.text == "off") return {UnitCommand::switch_off(), SetRefusal::not_writable};
  return refused(SetRefusal::wrong_value);
}

}  // namespace kv::app

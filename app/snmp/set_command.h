#pragma once

#include <optional>
#include <string>

#include "app/base/unit_command.h"
#include "view/points.h"

namespace kv::app {

// The points whose kvhostValueTable column a SET may write, when the settings allow it: the
// set points, in tenths as the column shows them, and the unit's on/off, as "on" or "off".
bool writable_point(const view::Point& point);

// A SET's value as the request carries it: an INTEGER, or an OCTET STRING.
struct SetValue {
  bool is_integer = false;
  long number = 0;
  std::string text;
};

// What a SET asks of the unit: its command, or the SNMP error that refuses it.
enum class SetRefusal { not_writable, wrong_type, wrong_value };
struct SetCommand {
  std::optional<UnitCommand> command;
  SetRefusal refusal = SetRefusal::not_writable;
};
// The command of a SET of `point`'s column, read by parse_command as every origin's is: a set
// point's tenths as their decimal text, within the site's `limits`; "on" or "off".
SetCommand set_command(const view::Point& point, const SetValue& value,
                       const SetPointLimits& limits);

}  // namespace kv::app

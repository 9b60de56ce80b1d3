#pragma once

#include <string>
#include <vector>

#include "app/base/unit_command.h"
#include "app/settings/settings.h"

namespace kv::app {

// The site's limits of its set points, the settings file's "set-point-limits":
//   {"temperature": [16, 32], "humidity": [30, 70]}
// each set point's [LOW, HIGH] as numbers to a tenth, LOW at most HIGH, within the widest range
// of kCommandedSetPoints (what its register holds and its quantity allows); a set point left
// out keeps that range.

// Every fault of the key, each a text for setting_error; none without the key.
std::vector<std::string> set_point_limit_problems(const Settings& settings);

// The limits the settings give: the widest without the key. Throws SetupError when the key
// has a fault (set_point_limit_problems names them all).
SetPointLimits set_point_limits_of(const Settings& settings);

}  // namespace kv::app

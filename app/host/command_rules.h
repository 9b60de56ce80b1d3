#pragma once

#include "app/base/command_parser.h"

namespace kv::app {

// What parse_command holds the commands of the command line and the control socket to: the
// site's limits, and the signal ids the device knows (kSignals).
CommandRules unit_command_rules(const SetPointLimits& limits);

}  // namespace kv::app

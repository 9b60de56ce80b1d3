#pragma once

#include <string>
#include <vector>

#include <jsoncpp/json/value.h>

#include "app/settings/settings.h"

namespace kv::app {

// A unit of the line: its name, its slave address and its own settings object (the unit's
// members over the settings file's top-level members), handed to its device's Init and
// InitSetting.
struct UnitChoice {
  std::string name;
  int slave = 1;
  Json::Value settings{Json::objectValue};
};

// The units to drive: those of the settings file's "units" (chosen by --slave when given),
// else one per --slave, named slave-N. Throws SetupError with one line.
std::vector<UnitChoice> chosen_units(const Settings& settings);

// Every fault of the settings file's "units" (an entry that is no unit, two units with one
// name or slave address), one line each naming the entry and its key; none without "units".
std::vector<std::string> unit_problems(const Settings& settings);

// The slave addresses of --slave as given (settings.slave_arguments: numbers, or the names of
// units of the settings file's "units") into settings.slaves; `found` with a line for each
// that is neither.
std::vector<std::string> resolve_slave_arguments(Settings& settings,
                                                 std::vector<std::string> found);

// Letters, digits, '-' and '_', 1 to 64 of them: a name fit for a folder and a topic.
bool valid_unit_name(const std::string& name);

}  // namespace kv::app

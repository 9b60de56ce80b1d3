#pragma once

#include <string>
#include <vector>

#include "app/settings/settings.h"

namespace kv::app {

// The retention of the history's roll-ups beside that of its records: {keep-rollups-days} 0
// to 36500, given only for a history database (FILE.db). Faults as setting_error reads them.
std::vector<std::string> rollup_retention_problems(const Settings& settings);

}  // namespace kv::app

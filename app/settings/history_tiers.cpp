/*
 * Checks how long the history's roll-ups are kept: first the range, then whether there is a
 * database to prune. Both faults can be found in one call.
 */
#include "app/settings/history_tiers.h"

#include <algorithm>

#include "app/base/history_path.h"

namespace kv::app {

std::vector<std::string> rollup_retention_problems(const Settings& settings) {
  std::vector<std::string> found;
  if (settings.keep_rollups_days < 0 || settings.keep_rollups_days > 36500) {
    found.push_back("{keep-rollups-days} must be 0 to 36500");
  }
  const auto given = [&](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), "keep-rollups-days") != names.end();
  };
  // Asks whether the setting was given, not what it holds: even an explicit 0 needs a history
  // database, while a default left alone does not.
  const bool asked = given(settings.flags) || given(settings.file_keys);
  if (asked && (settings.history.empty() || !names_database(settings.history))) {
    found.push_back(
        "{keep-rollups-days} prunes the roll-ups of a history database: give "
        "{history} FILE.db");
  }
  return found;
}

}  // namespace kv::app

// A settings file's text as kvhost reads it, every setting of a site taken from the file (the
// outputs' too, and checked as poll checks them), then the units of the site: as the file lists
// them, and chosen by the slave addresses the file names as if they had been given with
// --slave. Bad input is a fault of one line (a SetupError, or one of those the file's reading
// and the checks return), never a crash or another exception; the units chosen have valid,
// distinct names and slave addresses.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/base/setup_error.h"
#include "app/outputs/site_outputs.h"
#include "app/settings/setting_checks.h"
#include "app/settings/setting_error.h"
#include "app/settings/setting_keys.h"
#include "app/settings/settings.h"
#include "app/settings/settings_file.h"
#include "app/settings/units.h"
#include "fuzz/require.h"

namespace {

using kv::app::Settings;
using kv::app::SetupError;
using kv::app::UnitChoice;
using kv::fuzz::require;

void check_message(const std::string& message) {
  require(!message.empty() && message.find('\n') == std::string::npos, "a setup error is one line");
}

void check_units(const Settings& settings, const std::vector<UnitChoice>& units) {
  require(!units.empty(), "a site has a unit");
  if (settings.units.isNull()) {
    require(units.size() == settings.slaves.size(), "one unit per slave address");
    for (std::size_t i = 0; i < units.size(); ++i) {
      require(units[i].slave == settings.slaves[i] &&
                  units[i].name == "slave-" + std::to_string(units[i].slave),
              "a unit of a slave address is named slave-N");
    }
    return;
  }
  if (settings.slave_given) {
    require(units.size() == settings.slaves.size(), "one unit per slave address given");
    for (std::size_t i = 0; i < units.size(); ++i) {
      require(units[i].slave == settings.slaves[i], "the units given come in their order");
    }
  } else {
    require(units.size() == settings.units.size(), "every unit of the file is driven");
  }
  std::set<std::string> names;
  std::set<int> slaves;
  for (const UnitChoice& unit : units) {
    require(kv::app::valid_unit_name(unit.name), "a unit's name is valid");
    require(unit.slave >= 1 && unit.slave <= 247, "a unit's slave address is 1 to 247");
    require(names.insert(unit.name).second && slaves.insert(unit.slave).second,
            "no two units share a name or a slave address");
    require(unit.settings.isObject() && !unit.settings.isMember("units"),
            "a unit's settings are an object without the units");
    require(unit.settings["slave"].isInt() && unit.settings["slave"].asInt() == unit.slave,
            "a unit's settings carry its own slave address");
  }
}

// kvhost chooses the units of valid settings only; any others may give any units, but no
// other exception.
void choose_units(const Settings& settings, bool valid) {
  std::vector<UnitChoice> units;
  try {
    units = kv::app::chosen_units(settings);
  } catch (const SetupError& error) {
    check_message(error.what());
    return;
  }
  if (valid) check_units(settings, units);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string source = "settings file fuzz.json";
  Settings settings;
  kv::app::SiteOutputs outputs;
  std::vector<kv::app::SettingKey> keys = kv::app::common_keys(settings);
  const std::vector<kv::app::SettingKey> theirs = outputs.keys();
  keys.insert(keys.end(), theirs.begin(), theirs.end());
  settings.known = kv::app::names_of(keys);
  std::vector<std::string> faults;
  try {
    faults = kv::app::apply_settings_text(
        text, source, keys, settings.known, [](const std::string&) { return false; }, settings);
  } catch (const SetupError& error) {
    check_message(error.what());
    require(std::string(error.what()).rfind(source + ": ", 0) == 0,
            "an error in the file names the file");
    return 0;
  }
  for (const std::string& fault : faults) {
    check_message(fault);
    require(fault.rfind(source + ": ", 0) == 0, "an error in the file names the file");
  }
  require(settings.document.isObject(), "a settings file is an object");
  std::optional<std::string> invalid = kv::app::invalid_setting(settings, false);
  if (invalid) check_message(*invalid);
  for (const std::string& fault : kv::app::control_character_problems(keys)) {
    check_message(kv::app::setting_error(settings, fault));
    invalid = fault;
  }
  for (const std::string& fault : outputs.problems(settings)) {
    check_message(kv::app::setting_error(settings, fault));
    invalid = fault;
  }
  for (const std::string& fault : kv::app::unit_problems(settings)) check_message(fault);
  const bool valid = faults.empty() && !invalid;
  choose_units(settings, valid);
  settings.slave_given = true;
  choose_units(settings, valid);
  return 0;
}

#include "app/settings/units.h"

#include <algorithm>
#include <cctype>

#include "app/base/setup_error.h"

namespace kv::app {
namespace {

constexpr std::size_t kMaxNameLength = 64;

std::string default_name(int slave) {
  return "slave-" + std::to_string(slave);
}

// The file's top-level members without "units", the unit's own members over them.
Json::Value unit_settings(const Json::Value& document, const Json::Value& unit) {
  Json::Value merged = document.isObject() ? document : Json::Value(Json::objectValue);
  merged.removeMember("units");
  for (const std::string& member : unit.getMemberNames()) merged[member] = unit[member];
  return merged;
}

UnitChoice unit_of_file(const Json::Value& document, const Json::Value& unit, std::size_t index) {
  const std::string where = "settings file: \"units\" entry " + std::to_string(index + 1) + ": ";
  if (!unit.isObject()) throw SetupError(where + "not an object");
  for (const std::string& member : unit.getMemberNames()) {
    if (member != "slave" && member != "name" && member != "appSetting") {
      throw SetupError(where + "unknown key " + quoted_key(member) +
                       " (a unit takes \"slave\", \"name\" and \"appSetting\")");
    }
  }
  const Json::Value& slave = unit["slave"];
  if (!slave.isInt() || slave.asInt() < 1 || slave.asInt() > 247) {
    throw SetupError(where + "\"slave\" must be an integer from 1 to 247");
  }
  UnitChoice choice;
  choice.slave = slave.asInt();
  const Json::Value& name = unit["name"];
  if (name.isNull()) {
    choice.name = default_name(choice.slave);
  } else if (!name.isString() || !valid_unit_name(name.asString())) {
    throw SetupError(where + "\"name\" must be 1 to 64 letters, digits, - or _");
  } else {
    choice.name = name.asString();
  }
  if (unit.isMember("appSetting") && !unit["appSetting"].isObject()) {
    throw SetupError(where + "\"appSetting\" must be an object");
  }
  choice.settings = unit_settings(document, unit);
  return choice;
}

void check_distinct(const std::vector<UnitChoice>& units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (units[j].name == units[i].name) {
        throw SetupError("two units are named " + units[i].name);
      }
      if (units[j].slave == units[i].slave) {
        throw SetupError("two units have slave address " + std::to_string(units[i].slave));
      }
    }
  }
}

}  // namespace

bool valid_unit_name(const std::string& name) {
  return !name.empty() && name.size() <= kMaxNameLength &&
         std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '_'; });
}

std::vector<UnitChoice> chosen_units(const Settings& settings) {
  std::vector<UnitChoice> units;
  if (settings.units.isNull()) {
    for (int slave : settings.slaves) {
      units.push_back({default_name(slave), slave, unit_settings(settings.document, {})});
    }
    return units;
  }
  if (!settings.units.isArray() || settings.units.empty()) {
    throw SetupError("settings file: \"units\" must be an array of at least one unit");
  }
  std::vector<UnitChoice> in_file;
  for (Json::ArrayIndex i = 0; i < settings.units.size(); ++i) {
    in_file.push_back(unit_of_file(settings.document, settings.units[i], i));
  }
  check_distinct(in_file);
  if (!settings.slave_given) return in_file;
  for (int slave : settings.slaves) {
    const auto found =
        std::find_if(in_file.begin(), in_file.end(),
                     [slave](const UnitChoice& unit) { return unit.slave == slave; });
    if (found == in_file.end()) {
      throw SetupError("--slave " + std::to_string(slave) +
                       ": no unit with that slave address in the settings file's \"units\"");
    }
    units.push_back(*found);
  }
  return units;
}

}  // namespace kv::app

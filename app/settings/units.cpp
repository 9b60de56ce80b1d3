/*
 * Turns the settings' "units" array, or bare slave addresses, into the list of units to drive,
 * each with its merged settings. units_of_file does the checking for three callers:
 * resolve_slave_arguments uses its units to translate names into addresses, unit_problems keeps
 * only the faults, and chosen_units throws on the first of them. resolve_slave_arguments rewrites
 * settings.slaves, which chosen_units reads, so it has to run first when slaves are given as
 * arguments.
 */
#include "app/settings/units.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "app/base/setup_error.h"
#include "app/settings/setting_error.h"

namespace kv::app {
namespace {

constexpr std::size_t kMaxNameLength = 64;

std::string default_name(int slave) {
  return "slave-" + std::to_string(slave);
}

// The file's top-level members without "units", the unit's own members over them.
Json::Value unit_settings(const Json::Value& document, const Json::Value& unit) {
  // A document that is no object counts as empty. The unit's members replace whole members, not
  // parts of them: a document with "a": 1 and "appSetting": {"x": 1}, under a unit with "slave": 3
  // and "appSetting": {"y": 2}, gives "a" 1, "slave" 3 and an "appSetting" that holds only "y".
  Json::Value merged = document.isObject() ? document : Json::Value(Json::objectValue);
  merged.removeMember("units");
  for (const std::string& member : unit.getMemberNames()) merged[member] = unit[member];
  return merged;
}

bool slave_fits(const Json::Value& slave) {
  return slave.isInt() && slave.asInt() >= 1 && slave.asInt() <= 247;
}

// A unit without a name is named after its slave address.
bool name_fits(const Json::Value& name) {
  return name.isNull() || (name.isString() && valid_unit_name(name.asString()));
}

// What is wrong with the `index`th entry of "units" (from 0), each as setting_error reads it.
void entry_problems(const Json::Value& unit, Json::ArrayIndex index,
                    std::vector<std::string>& problems) {
  const std::string where = "{units} entry " + std::to_string(index + 1) + ": ";
  // The checks below need an object, so this fault ends the entry's check. The others add up: one
  // entry can yield several lines.
  if (!unit.isObject()) {
    problems.push_back(where + "not an object");
    return;
  }
  for (const std::string& member : unit.getMemberNames()) {
    if (member != "slave" && member != "name" && member != "appSetting") {
      problems.push_back(where + "unknown key " + literal(quoted_key(member)) +
                         " (a unit takes \"slave\", \"name\" and \"appSetting\")");
    }
  }
  if (!slave_fits(unit["slave"])) {
    problems.push_back(where + "\"slave\" must be an integer from 1 to 247");
  }
  if (!name_fits(unit["name"])) {
    problems.push_back(where + "\"name\" must be 1 to 64 letters, digits, - or _");
  }
  if (unit.isMember("appSetting") && !unit["appSetting"].isObject()) {
    problems.push_back(where + "\"appSetting\" must be an object");
  }
}

// A unit of the file whose entry has no fault.
UnitChoice unit_of_file(const Json::Value& document, const Json::Value& unit) {
  UnitChoice choice;
  choice.slave = unit["slave"].asInt();
  const Json::Value& name = unit["name"];
  choice.name = name.isNull() ? default_name(choice.slave) : name.asString();
  choice.settings = unit_settings(document, unit);
  return choice;
}

// The units of the file, or the faults of its "units" as setting_error reads them: those of
// each entry, and two entries with one name or one slave address.
std::vector<UnitChoice> units_of_file(const Settings& settings,
                                      std::vector<std::string>& problems) {
  if (!settings.units.isArray() || settings.units.empty()) {
    problems.push_back("{units} must be an array of at least one unit");
    return {};
  }
  std::vector<UnitChoice> units;
  std::vector<Json::ArrayIndex> entries;  // of each unit
  for (Json::ArrayIndex i = 0; i < settings.units.size(); ++i) {
    const Json::Value& entry = settings.units[i];
    entry_problems(entry, i, problems);
    // An entry with another fault still names its unit: two units alike are told too.
    if (!entry.isObject() || !slave_fits(entry["slave"]) || !name_fits(entry["name"])) continue;
    const UnitChoice unit = unit_of_file(settings.document, entry);
    for (std::size_t j = 0; j < units.size(); ++j) {
      // Skipped entries make positions in `units` and in the file differ: if entry 1 was skipped,
      // units[0] is entry 2, and entries[0] holds 1, told as 2.
      const std::string where = "{units} entries " + std::to_string(entries[j] + 1) + " and " +
                                std::to_string(i + 1) + ": ";
      if (units[j].name == unit.name)
        problems.push_back(where + "two units are named " + unit.name);
      if (units[j].slave == unit.slave) {
        problems.push_back(where + "two units have slave address " + std::to_string(unit.slave));
      }
    }
    // A unit that clashes is kept too, so that later entries are compared with it: three entries
    // with one address give three lines, for 1 and 2, 1 and 3, 2 and 3.
    units.push_back(unit);
    entries.push_back(i);
  }
  // One fault in any entry withholds all units, so a caller never gets part of the list.
  // `problems` has to come in empty, as a line already in it would have the same effect.
  return problems.empty() ? units : std::vector<UnitChoice>{};
}

// A number as written in decimal, within int.
std::optional<int> number_of(const std::string& text) {
  // On an empty string text[0] is the null character, so looking for the sign is valid before the
  // empty check. At most nine characters, the sign included, keep the value at 999999999 or below,
  // so stoi cannot overflow; "2147483647" is refused for its ten. The range of slave addresses is
  // not checked here.
  const std::size_t digits = text.find_first_not_of("0123456789", text[0] == '-' ? 1 : 0);
  if (text.empty() || digits != std::string::npos || text == "-" || text.size() > 9) {
    return std::nullopt;
  }
  return std::stoi(text);
}

}  // namespace

std::vector<std::string> resolve_slave_arguments(Settings& settings,
                                                 std::vector<std::string> found) {
  // The file's units name the units also for a command that does not drive them (probe, read).
  Settings with_units = settings;
  // Filled in on the copy only: chosen_units and the poller_names test below take a null
  // settings.units to mean that the file's units are not driven, and that must stay so for the
  // caller.
  if (with_units.units.isNull() && settings.document.isMember("units")) {
    with_units.units = settings.document["units"];
  }
  std::vector<std::string> unit_faults;
  const std::vector<UnitChoice> units = with_units.units.isNull()
                                            ? std::vector<UnitChoice>{}
                                            : units_of_file(with_units, unit_faults);
  std::string names;
  for (const UnitChoice& unit : units) names += (names.empty() ? "" : ", ") + unit.name;
  settings.slaves.clear();
  settings.unit_names.clear();
  const bool poller_names =
      settings.poller_names_units && !settings.control.empty() && settings.units.isNull();
  for (const std::string& given : settings.slave_arguments) {
    // Numbers go first, so a unit named "12" in the file cannot be reached by that name: 12 is
    // taken as an address.
    if (const std::optional<int> number = number_of(given)) {
      settings.slaves.push_back(*number);
      continue;
    }
    const auto named = std::find_if(units.begin(), units.end(), [&given](const UnitChoice& unit) {
      return unit.name == given;
    });
    if (named != units.end()) {
      settings.slaves.push_back(named->slave);
    } else if (poller_names && valid_unit_name(given)) {
      settings.unit_names.push_back(given);
    } else {
      const std::string why = !unit_faults.empty() ? ": not found, since {units} has faults"
                              : units.empty()      ? ": not a slave address, and no {units} name "
                                                     "the units"
                                              : ": no unit of that name in {units} (" + names + ")";
      found.push_back(setting_error(settings, "{slave} " + literal(quoted_key(given)) + why));
    }
  }
  return found;
}

bool valid_unit_name(const std::string& name) {
  // The lambda takes its character as unsigned char because isalnum is undefined for the negative
  // values a plain char can have.
  return !name.empty() && name.size() <= kMaxNameLength &&
         std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '_'; });
}

std::vector<std::string> unit_problems(const Settings& settings) {
  std::vector<std::string> problems;
  if (!settings.units.isNull()) units_of_file(settings, problems);
  for (std::string& problem : problems) problem = setting_error(settings, problem);
  return problems;
}

std::vector<UnitChoice> chosen_units(const Settings& settings) {
  std::vector<UnitChoice> units;
  if (settings.units.isNull()) {
    for (int slave : settings.slaves) {
      units.push_back({default_name(slave), slave, unit_settings(settings.document, {})});
    }
    return units;
  }
  std::vector<std::string> problems;
  const std::vector<UnitChoice> in_file = units_of_file(settings, problems);
  if (!problems.empty()) throw SetupError(setting_error(settings, problems.front()));
  if (!settings.slave_given) return in_file;
  // The result follows the order of settings.slaves, not the file's, and an address listed twice
  // yields its unit twice. Addresses are unique in in_file, since a shared one would have thrown
  // above, so the first match is the only one.
  for (int slave : settings.slaves) {
    const auto found =
        std::find_if(in_file.begin(), in_file.end(),
                     [slave](const UnitChoice& unit) { return unit.slave == slave; });
    if (found == in_file.end()) {
      std::string known;
      for (const UnitChoice& unit : in_file) {
        known += (known.empty() ? "" : ", ") + std::to_string(unit.slave) + " (" + unit.name + ")";
      }
      throw SetupError("--slave " + std::to_string(slave) +
                       ": no unit with that slave address in the settings file's \"units\"; "
                       "the units: " +
                       known);
    }
    units.push_back(*found);
  }
  return units;
}

}  // namespace kv::app

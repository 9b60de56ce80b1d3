/*
 * Holds the table of the settings' own keys and derives from it what the rest of the program asks
 * for: keys bound to a Settings object, their names for errors, the names a reload takes and the
 * reference text. A row points at a member of Settings rather than at a value, so the one constant
 * table serves any number of Settings objects. Both the table and the reload list are checked
 * while compiling, so a duplicate row or a misspelt reload name stops the build.
 */
#include "app/settings/setting_keys.h"

#include <iterator>
#include <sstream>

namespace kv::app {
namespace {

// clang-format off
constexpr KeyRow<Settings> kSettingKeys[] = {
  {"site",       &Settings::site,       "the site's name among others on one broker and database: 1 to 64 letters, digits, - and _, in every MQTT topic, Home Assistant id, metric and InfluxDB line (default: the service's instance, kvhost@SITE, else the host's name)"},
  {"plugin",     &Settings::plugin,     "the plug-in to load (default: the one built beside kvhost, then the installed one)"},
  {"port",       &Settings::port,       "serial device of the line, e.g. /dev/ttyUSB0"},
  {"tcp",        &Settings::tcp,        "HOST:PORT of a Modbus TCP gateway, instead of --port"},
  {"rtu-over-tcp", &Settings::rtu_over_tcp, "HOST:PORT of a gateway that passes RTU frames through TCP, instead of --port"},
  {"baud",       &Settings::baud,       "line speed in baud"},
  {"parity",     &Settings::parity,     "parity: N, E or O"},
  {"data-bits",  &Settings::data_bits,  "data bits: 5 to 8"},
  {"stop-bits",  &Settings::stop_bits,  "stop bits: 1 or 2"},
  {"slave",      &Settings::slaves,     "the unit's slave address, 1 to 247, or its name in \"units\"; poll and watch take several: 1,2,3"},
  {"timeout-ms", &Settings::timeout_ms, "how long to wait for an answer, in milliseconds"},
  {"retries",    &Settings::retries,    "further attempts after a timeout, bad CRC or bad answer (never after an exception)"},
  {"interval",   &Settings::interval,   "seconds from the start of one round (a cycle of every unit) to the start of the next"},
  {"cycles",     &Settings::cycles,     "number of rounds to run, a cycle of every unit each (default: until interrupted)"},
  {"history",    &Settings::history,    "store each published record in this history database (FILE.db) or directory (several units: a folder per unit in it)"},
  {"keep-days",  &Settings::keep_days,  "history database: remove each unit's records older than this many days"},
  {"keep-records", &Settings::keep_records, "history database: keep this many newest records per unit"},
  {"keep-rollups-days", &Settings::keep_rollups_days, "history database: remove each unit's roll-ups (per minute and hour, for long trends) older than this many days; 0 keeps them all"},
  {"resume",     &Settings::resume,     "hand each unit's newest record stored in this history database or directory to its device at start"},
  {"control",    &Settings::control,    "Unix socket: poll takes commands through it, command sends its command to that poller"},
  {"control-group", &Settings::control_group, "the control socket is mode 0660 in this group (a name or a number), whose members may command too"},
  {"units",      &Settings::units,      "the units of the line: [{\"slave\": N, \"name\": ..., \"appSetting\": {...}}, ...]", KeyUse::file_only, "array of objects"},
  {"trace",      &Settings::trace,      "show every frame on the line on standard error: time, direction, hex, what became of it"},
  {"quiet",      &Settings::quiet,      "only warnings and errors on standard error (no per-cycle lines)"},
  {"verbose",    &Settings::verbose,    "also debug lines (in a site of several units, each unit's cycle beside the round's line), and each failed attempt (timeout, bad CRC, exception, ...) as it happens"},
  {"log-format", &Settings::log_format, "the lines on standard error: text, or json (one object a line: time, level, unit, message)"},
  {"set-point-limits", &Settings::set_point_limits, "what commands of every origin (the command line, the control socket, MQTT, the web pages) may set, each set point's [LOW, HIGH] to a tenth: {\"temperature\": [16, 32], \"humidity\": [30, 70]}; one left out keeps temperature 0 to 6553.5 °C (all its register holds), humidity 0 to 100 %RH (settings file only)", KeyUse::file_only, "object"},
};
// clang-format on
static_assert(well_formed(kSettingKeys), "one row per key, each named once");

// What a reload of a running poller takes of the settings' own: the rounds' interval, the log
// and what commands may set. The line, the units and their devices, the history, the control
// socket and the rounds' count keep their running values until a restart: a reload never
// leaves the units without their line, their devices or their records.
constexpr const char* kReloadedKeys[] = {"interval", "trace",      "quiet",
                                         "verbose",  "log-format", "set-point-limits"};

// Runs at compile time, so it compares characters with same_name() instead of building strings.
// One name without a row makes the whole check false.
template <std::size_t N>
constexpr bool all_keys(const char* const (&names)[N]) {
  for (const char* name : names) {
    bool found = false;
    for (const KeyRow<Settings>& row : kSettingKeys) found = found || same_name(row.name, name);
    if (!found) return false;
  }
  return true;
}
static_assert(all_keys(kReloadedKeys), "each a key of the settings' own");

// The type of a setting's value in the file, and its default where the key is bound.
struct Described {
  // Needed by the Json::Value overload alone, which words the type from the row's `shape`; the
  // other overloads read the value that the slot points at.
  const SettingKey& key;
  std::string operator()(const std::string* value) const {
    // An empty text is shown as "none", since nothing after "default " would look like a cut line.
    return "string, default " + (value->empty() ? std::string("none") : *value);
  }
  std::string operator()(const int* value) const {
    return "integer, default " + std::to_string(*value);
  }
  std::string operator()(const double* value) const {
    // A stream drops trailing zeros where std::to_string would keep six decimals: 2.5 reads "2.5",
    // not "2.500000".
    std::ostringstream text;
    text << "number, default " << *value;
    return text.str();
  }
  std::string operator()(const bool* value) const {
    return std::string("true or false, default ") + (*value ? "true" : "false");
  }
  std::string operator()(const std::vector<int>* value) const {
    std::string numbers;
    // The comma goes before each number but the first, so {1, 2, 3} becomes "1,2,3" and an empty
    // list stays empty.
    for (int number : *value) numbers += (numbers.empty() ? "" : ",") + std::to_string(number);
    return "integer or array of integers, default " + numbers;
  }
  std::string operator()(const Json::Value*) const {
    // A null `shape` could not be made into a string; well_formed() refuses a table where a
    // Json::Value row has none.
    return std::string(key.shape) + ", default none";
  }
};

}  // namespace

// The keys hold pointers into `settings`, which must therefore outlive them and stay at its
// address. Copying a key copies the pointer, not the value.
std::vector<SettingKey> common_keys(Settings& settings) {
  return bind_keys(kSettingKeys, settings);
}

// Binds the whole table and returns a copy of the matching key. The copy outlives the temporary
// list, because its slot points into `settings` and its texts are literals.
std::optional<SettingKey> common_key(Settings& settings, const std::string& name) {
  for (const SettingKey& key : common_keys(settings)) {
    if (name == key.name) return key;
  }
  return std::nullopt;
}

// The array's entries are copied into strings, so a caller may change its list without touching
// the table.
std::vector<std::string> reloaded_keys() {
  return {std::begin(kReloadedKeys), std::end(kReloadedKeys)};
}

std::vector<KnownKey> common_key_names() {
  std::vector<KnownKey> names;
  // file_only() is true for a secret as well as for a plain file key, so errors quote both instead
  // of offering a flag that does not exist.
  for (const KeyRow<Settings>& row : kSettingKeys) names.push_back({row.name, file_only(row.use)});
  return names;
}

// Does for bound keys, such as an output's, what common_key_names() does for the table; the names
// are shared pointers to the same text, not copies.
std::vector<KnownKey> names_of(const std::vector<SettingKey>& keys) {
  std::vector<KnownKey> names;
  for (const SettingKey& key : keys) names.push_back({key.name, file_only(key.use)});
  return names;
}

std::vector<std::string> settings_reference(const std::vector<SettingKey>& keys) {
  std::vector<std::string> lines;
  for (const SettingKey& key : keys) {
    // std::visit picks the overload by the slot's pointer type. The values are read now, so a call
    // after the settings file was applied would show the file's values as defaults.
    lines.push_back(std::string(key.name) + ": " + std::visit(Described{key}, key.slot));
    lines.push_back(std::string("    ") + key.help);
  }
  // This key has no row and no slot, so its two lines are written by hand after the others.
  lines.push_back(std::string(kDeviceSettingsKey) + ": object, default none");
  lines.push_back(
      "    the device's own settings, handed to it as they are (a unit's own over them)");
  return lines;
}

}  // namespace kv::app

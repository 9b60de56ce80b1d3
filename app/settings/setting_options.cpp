/*
 * Registers the settings as flags of a CLI11 command and, after parsing, merges them with the
 * settings file and checks the outcome. The add functions all end in take(), which creates the
 * flag and remembers the key; the remembered keys then tell problems_of() what the file may set.
 * First reading and reload share problems_of(), one on the command's own Settings and the other on
 * a fresh one, so both apply the same rules. Keys have to be added before the command line is
 * parsed, and faults asked for after it.
 */
#include "app/settings/setting_options.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "app/base/setup_error.h"
#include "app/settings/setting_checks.h"
#include "app/settings/setting_error.h"
#include "app/settings/setting_keys.h"
#include "app/settings/settings_file.h"
#include "app/settings/units.h"

namespace kv::app {
namespace {

// Adds one flag, with the overload chosen by the slot's type. CLI11 keeps a reference to the field
// and writes to it while parsing, so the Settings behind the slot must live until then.
struct AddOption {
  CLI::App& app;
  Settings& settings;
  const SettingKey& key;

  void operator()(std::string* field) const {
    app.add_option(std::string("--") + key.name, *field, key.help)->check(not_empty());
  }
  void operator()(int* field) const {
    app.add_option(std::string("--") + key.name, *field, key.help)
        ->capture_default_str()
        ->check(not_empty());
  }
  void operator()(double* field) const {
    app.add_option(std::string("--") + key.name, *field, key.help)
        ->capture_default_str()
        ->check(not_empty());
  }
  void operator()(bool* field) const {
    app.add_flag(std::string("--") + key.name, *field, key.help);
  }
  // The slave addresses: given as numbers or by the units' names, resolved once the settings
  // file is read (resolve_slave_arguments).
  void operator()(std::vector<int>* field) const {
    // The option fills `slave_arguments`, not this field, so CLI11 could not show the field's
    // default by itself; the text is built here.
    std::string defaults;
    for (int number : *field) defaults += (defaults.empty() ? "" : ",") + std::to_string(number);
    app.add_option(std::string("--") + key.name, settings.slave_arguments, key.help)
        ->delimiter(',')
        ->expected(1, 247)
        ->type_name("ADDRESS|NAME")
        ->default_str(defaults)
        ->check(not_empty());
  }
  // std::visit needs an overload for every slot type, even one that adds no flag.
  void operator()(Json::Value*) const {}  // the settings file only
};

// The flag of `name`, when it has one and it was given.
bool given(const CLI::App& app, const std::string& name) {
  // A key without a flag yields a null option here instead of an exception, and so counts as not
  // given.
  const CLI::Option* option = app.get_option_no_throw("--" + name);
  return option != nullptr && option->count() > 0;
}

}  // namespace

const CLI::Validator& not_empty() {
  // CLI11 reads the returned text as the error, and an empty one as acceptance.
  static const CLI::Validator validator(
      [](std::string& value) { return value.empty() ? std::string("must not be empty") : ""; }, "",
      "NOT EMPTY");
  return validator;
}

SettingOptions::SettingOptions(CLI::App& command, Settings& settings, std::vector<KnownKey> known)
    : app(command), target(settings) {
  target.known = std::move(known);
}

void SettingOptions::take(const SettingKey& key) {
  // A key of the file only gets no flag but is still remembered below, or the settings file could
  // not set it.
  if (!file_only(key.use)) std::visit(AddOption{app, target, key}, key.slot);
  taken.push_back(key);
}

void SettingOptions::add(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const std::optional<SettingKey> key = common_key(target, name)) take(*key);
  }
}

void SettingOptions::add(const std::vector<SettingKey>& keys) {
  for (const SettingKey& key : keys) take(key);
}

void SettingOptions::add_serial_settings() {
  add({"plugin"});
  add_line_settings();
}

void SettingOptions::add_line_settings() {
  add({"port", "tcp", "rtu-over-tcp", "baud", "parity", "data-bits", "stop-bits", "slave",
       "timeout-ms", "retries", "trace", "quiet", "verbose", "log-format"});
}

void SettingOptions::add_check(Check check) {
  checks.push_back(std::move(check));
}

std::vector<std::string> SettingOptions::problems(const std::string& settings_file,
                                                  const std::function<bool()>& needs_line) {
  return problems_of(settings_file, needs_line, taken, target, checks);
}

std::vector<std::string> SettingOptions::read_again(const std::string& settings_file,
                                                    Settings& fresh,
                                                    const std::vector<SettingKey>& others,
                                                    const std::vector<Check>& fresh_checks,
                                                    const std::function<bool()>& needs_line) const {
  std::vector<SettingKey> keys;
  for (const SettingKey& key : taken) {
    // The settings' own keys are looked for first; `others` is searched for names the common table
    // lacks. A key found in neither is left out of this reading.
    std::optional<SettingKey> bound = common_key(fresh, key.name);
    for (const SettingKey& other : others) {
      if (!bound && same_name(other.name, key.name)) bound = other;
    }
    if (!bound) continue;
    // The command line is not parsed again, so a flag's value is carried over from the running
    // settings.
    if (given(app, key.name)) copy_value(key.slot, bound->slot);
    keys.push_back(*bound);
  }
  // Both must be in place before problems_of(), which checks the file against `known` and resolves
  // `slave_arguments` again.
  fresh.known = target.known;
  fresh.slave_arguments = target.slave_arguments;
  return problems_of(settings_file, needs_line, keys, fresh, fresh_checks);
}

std::vector<std::string> SettingOptions::problems_of(const std::string& settings_file,
                                                     const std::function<bool()>& needs_line,
                                                     const std::vector<SettingKey>& keys,
                                                     Settings& values,
                                                     const std::vector<Check>& value_checks) const {
  const auto given_as_flag = [this](const std::string& name) { return given(app, name); };
  // Filled before any check runs, since setting_error() reads `flags` to decide between --name and
  // "name".
  values.flags.clear();
  for (const SettingKey& key : keys) {
    if (given_as_flag(key.name)) values.flags.emplace_back(key.name);
  }
  std::vector<std::string> found;
  if (!settings_file.empty()) {
    found = apply_settings_file(settings_file, keys, values.known, given_as_flag, values);
  }
  values.slave_given = given(app, "slave");
  // Comes after the file, because an address may be given as a unit's name and the file is what
  // names the units.
  if (values.slave_given) found = resolve_slave_arguments(values, found);
  // Lets "e" pass as "E" in the check below, which knows capitals only. The unsigned char keeps a
  // byte above 127 from reaching toupper() as a negative number.
  std::transform(values.parity.begin(), values.parity.end(), values.parity.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // For faults that still hold {name} placeholders. Those of setting_problems() are already worded
  // and are appended as they are.
  const auto add_named = [&](const std::vector<std::string>& more) {
    for (const std::string& problem : more) found.push_back(setting_error(values, problem));
  };
  add_named(control_character_problems(keys));
  const std::vector<std::string> own = setting_problems(values, needs_line());
  found.insert(found.end(), own.begin(), own.end());
  const std::vector<std::string> units = unit_problems(values);
  found.insert(found.end(), units.begin(), units.end());
  for (const Check& check : value_checks) add_named(check(values));
  return found;
}

void SettingOptions::finish(const std::string& settings_file,
                            const std::function<bool()>& needs_line) {
  const std::vector<std::string> found = problems(settings_file, needs_line);
  // The first fault is the one shown, so the order in problems_of() decides: the file's, then
  // control characters, values, units and the added checks.
  if (!found.empty()) throw SetupError(found.front());
}

}  // namespace kv::app

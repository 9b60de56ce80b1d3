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
    std::string defaults;
    for (int number : *field) defaults += (defaults.empty() ? "" : ",") + std::to_string(number);
    app.add_option(std::string("--") + key.name, settings.slave_arguments, key.help)
        ->delimiter(',')
        ->expected(1, 247)
        ->type_name("ADDRESS|NAME")
        ->default_str(defaults)
        ->check(not_empty());
  }
  void operator()(Json::Value*) const {}  // the settings file only
};

// The flag of `name`, when it has one and it was given.
bool given(const CLI::App& app, const std::string& name) {
  const CLI::Option* option = app.get_option_no_throw("--" + name);
  return option != nullptr && option->count() > 0;
}

}  // namespace

const CLI::Validator& not_empty() {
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
  const auto given_as_flag = [this](const std::string& name) { return given(app, name); };
  target.flags.clear();
  for (const SettingKey& key : taken) {
    if (given_as_flag(key.name)) target.flags.emplace_back(key.name);
  }
  std::vector<std::string> found;
  if (!settings_file.empty()) {
    found = apply_settings_file(settings_file, taken, target.known, given_as_flag, target);
  }
  target.slave_given = given(app, "slave");
  if (target.slave_given) found = resolve_slave_arguments(target, found);
  std::transform(target.parity.begin(), target.parity.end(), target.parity.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const auto add_named = [&](const std::vector<std::string>& more) {
    for (const std::string& problem : more) found.push_back(setting_error(target, problem));
  };
  add_named(control_character_problems(taken));
  const std::vector<std::string> own = setting_problems(target, needs_line());
  found.insert(found.end(), own.begin(), own.end());
  const std::vector<std::string> units = unit_problems(target);
  found.insert(found.end(), units.begin(), units.end());
  for (const Check& check : checks) add_named(check(target));
  return found;
}

void SettingOptions::finish(const std::string& settings_file,
                            const std::function<bool()>& needs_line) {
  const std::vector<std::string> found = problems(settings_file, needs_line);
  if (!found.empty()) throw SetupError(found.front());
}

}  // namespace kv::app

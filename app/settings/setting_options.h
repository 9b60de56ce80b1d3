#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/settings/setting_key.h"
#include "app/settings/settings.h"

namespace kv::app {

// Refuses an empty value: it is no number and no path, rather than zero or "none".
const CLI::Validator& not_empty();

// The setting flags of one kvhost command. After parsing, finish() lays the settings file
// under the flags that were not given and checks the result.
class SettingOptions {
 public:
  // `known`: every key of a site's settings file, those of other commands too (a key that is
  // none of them is a misspelling).
  SettingOptions(CLI::App& command, Settings& settings, std::vector<KnownKey> known);

  // Keys of the settings' own, by name.
  void add(std::initializer_list<const char*> names);
  // Keys bound elsewhere (an output's), each with its flag unless it is the file's only.
  void add(const std::vector<SettingKey>& keys);
  // The plug-in and the serial line: what every command that drives the unit takes.
  void add_serial_settings();
  // The serial line alone: what the commands that bypass the plug-in take.
  void add_line_settings();
  // A further check of the values: its faults as setting_error reads them.
  using Check = std::function<std::vector<std::string>(const Settings&)>;
  void add_check(Check check);

  // Every key taken, bound to where its value is.
  const std::vector<SettingKey>& keys() const { return taken; }

  // Lays the settings file under the flags that were not given and returns every fault of
  // the result, one line each; `needs_line` is asked once the file lies under the flags (a
  // control socket from the file takes the line's place). Throws SetupError when the file is
  // no readable JSON object.
  std::vector<std::string> problems(const std::string& settings_file,
                                    const std::function<bool()>& needs_line);
  // Throws SetupError with one line when the file or a value cannot be used.
  void finish(const std::string& settings_file, const std::function<bool()>& needs_line);
  // The settings file read again as problems() read it, into `fresh`: each key taken, bound to
  // `fresh` (the settings' own) or found by its name in `others` (bound elsewhere, to an
  // output's new values); a flag that was given keeps its value, and `fresh_checks` run in the
  // place of those added. The faults, one line each; SetupError as problems().
  std::vector<std::string> read_again(const std::string& settings_file, Settings& fresh,
                                      const std::vector<SettingKey>& others,
                                      const std::vector<Check>& fresh_checks,
                                      const std::function<bool()>& needs_line) const;

 private:
  void take(const SettingKey& key);
  std::vector<std::string> problems_of(const std::string& settings_file,
                                       const std::function<bool()>& needs_line,
                                       const std::vector<SettingKey>& keys, Settings& values,
                                       const std::vector<Check>& value_checks) const;

  CLI::App& app;
  Settings& target;
  std::vector<SettingKey> taken;
  std::vector<Check> checks;
};

}  // namespace kv::app

#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/settings/settings.h"

namespace kv::app {

// Refuses an empty value: it is no number and no path, rather than zero or "none".
const CLI::Validator& not_empty();

// The setting flags of one kvhost command. After parsing, finish() lays the settings file
// under the flags that were not given and checks the result.
class SettingOptions {
 public:
  SettingOptions(CLI::App& command, Settings& settings) : app(command), target(settings) {}

  void add(std::initializer_list<const char*> names);
  // Settings that come from the settings file only (secrets), never from a flag.
  void add_file_only(std::initializer_list<const char*> names);
  // The plug-in and the serial line: what every command that drives the unit takes.
  void add_serial_settings();
  // The serial line alone: what the commands that bypass the plug-in take.
  void add_line_settings();
  // A further check of the values: its faults as setting_error reads them.
  using Check = std::function<std::vector<std::string>(const Settings&)>;
  void add_check(Check check);

  // Lays the settings file under the flags that were not given and returns every fault of
  // the result, one line each; `needs_line` is asked once the file lies under the flags (a
  // control socket from the file takes the line's place). Throws SetupError when the file is
  // no readable JSON object.
  std::vector<std::string> problems(const std::string& settings_file,
                                    const std::function<bool()>& needs_line);
  // Throws SetupError with one line when the file or a value cannot be used.
  void finish(const std::string& settings_file, const std::function<bool()>& needs_line);

 private:
  CLI::App& app;
  Settings& target;
  std::vector<std::string> names;
  std::vector<Check> checks;
};

}  // namespace kv::app

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/base/subcommand.h"
#include "app/host/stop_signal.h"
#include "app/settings/setting_options.h"
#include "app/settings/settings.h"

namespace kv::app {

// A subcommand that drives a line: its settings come from its flags, then the settings file.
// Before it runs, the stop signals are caught and standard output is kept for its results.
class LineCommand : public Subcommand {
 public:
  void add_options(CLI::App& command) final;
  int run(const Invocation& invocation) final;

 protected:
  // The setting flags it takes, and its own arguments.
  virtual void add_settings(SettingOptions& options) = 0;
  virtual void add_arguments(CLI::App&) {}
  // Whether it needs a port or a gateway (known once parsed).
  virtual bool needs_line() const { return true; }
  // What SIGHUP asks of it: a stop (its terminal has closed), unless it says otherwise.
  virtual Hangup hangup() const { return Hangup::stops; }
  virtual int run_with(const Invocation& invocation) = 0;
  // For a subcommand that acts on one unit: several --slave given is a usage error, rather
  // than the first of them taken and the others left unsaid.
  void require_one_unit(const char* subcommand) const;
  // The settings file read again as run() read it, the flags keeping their values, into
  // `fresh` and `others` (keys of the same names bound to new values of an output's), with
  // `checks` in the place of those of add_settings: the faults, one line each (SetupError when
  // the file is no readable JSON object).
  std::vector<std::string> read_settings_again(const std::string& settings_file, Settings& fresh,
                                               const std::vector<SettingKey>& others,
                                               const std::vector<SettingOptions::Check>& checks);

  Settings settings;

 private:
  std::unique_ptr<SettingOptions> setting_options;
};

}  // namespace kv::app

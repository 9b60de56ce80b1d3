#pragma once

#include <memory>

#include "app/base/subcommand.h"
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
  virtual int run_with(const Invocation& invocation) = 0;
  // For a subcommand that acts on one unit: several --slave given is a usage error, rather
  // than the first of them taken and the others left unsaid.
  void require_one_unit(const char* subcommand) const;

  Settings settings;

 private:
  std::unique_ptr<SettingOptions> setting_options;
};

}  // namespace kv::app

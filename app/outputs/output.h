#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/base/log.h"
#include "app/base/program_output.h"
#include "app/base/unit_command.h"
#include "app/outputs/run_parts.h"
#include "app/settings/setting_key.h"
#include "app/settings/setting_keys.h"
#include "app/settings/settings.h"
#include "app/settings/units.h"
#include "app/sinks/cycle_sink.h"

namespace kv::app {

// What the outputs of a site know of it once its settings are checked.
struct SiteFacts {
  const Settings& settings;  // the site's own: the line, the rounds, the history, the log, ...
  std::vector<UnitChoice> units;
  std::string site;  // its name (site_setting.h), checked
};

// What an output is built with for a run.
struct OutputContext {
  const SiteFacts& site;
  ProgramOutput& out;      // standard output, for the results
  CommandEntry* commands;  // where the commands an output takes go (MQTT's, the pages')
  const Log& log;
  CycleSink* screen = nullptr;  // watch's screen, in the place of standard output's display
};

// One output of a site, as the registry (output_registry.cpp) lists it: standard output in
// its formats, MQTT, metrics, InfluxDB, the web pages, the history. It declares its keys of the
// settings file and their flags, checks them once into its own settings, builds what it needs
// for a run and says what it is for `kvhost check`. A new one holds its keys' defaults; poll,
// watch and check each hold one of every output (SiteOutputs).
class Output {
 public:
  virtual ~Output() = default;

  // Its keys, bound to where it keeps their values; each has its flag unless it is the file's
  // only (a secret, an object).
  virtual std::vector<SettingKey> keys() = 0;
  // Its values checked and taken into its own settings, once the file and the flags are read:
  // every fault, one line each as setting_error reads it ({name} for a key). Nothing is opened
  // or connected; a file that the run would read must be readable.
  virtual std::vector<std::string> check(const Settings& settings) = 0;
  // Its lines in check's listing of the site, once check() found no fault.
  virtual std::vector<std::string> describe(const SiteFacts& site) const = 0;
  // What it needs for a run, into `parts` (sinks, HTTP routes, stores); SetupError with one
  // line when something cannot be opened. Nothing of it connects or publishes before the
  // parts start.
  virtual void build(const OutputContext& context, RunParts& parts) const = 0;
  // The site's own settings (setting_keys.cpp) that its check, its lines or its build read
  // beside its keys: a reload builds it anew when one of them or one of its keys has changed.
  // Unless an output says, every one that a reload takes.
  virtual std::vector<std::string> site_keys() const { return reloaded_keys(); }
};

}  // namespace kv::app

// kvhost check SETTINGS: a site's settings file read as poll reads it, every fault named, and
// the site it describes printed, without opening the line, a socket, a broker or a database.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/base/command_parser.h"
#include "app/base/exit_status.h"
#include "app/base/setup_error.h"
#include "app/commands/line_commands.h"
#include "app/commands/polling.h"
#include "app/host/plugin_loader.h"
#include "app/line/transport.h"
#include "app/outputs/check_words.h"
#include "app/outputs/site_outputs.h"
#include "app/settings/set_point_limits.h"
#include "app/settings/setting_options.h"
#include "app/settings/settings_file.h"
#include "app/settings/site_setting.h"
#include "app/settings/units.h"

namespace kv::app {
namespace {

// std::to_string writes six decimals, so the trailing zeros are cut first and a bare point after
// them: 2.5 goes from "2.500000" to "2.5", and 60 from "60.000000" over "60." to "60". The point
// keeps the first cut from reaching the zeros of the whole part.
std::string number_text(double number) {
  std::string text = std::to_string(number);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string plugin_line(const LoadedPlugin& plugin) {
  const PluginIdentity identity = plugin.identity();
  return "plug-in: " + plugin.path() + " (soname " + or_none(identity.soname) + ", build id " +
         or_none(identity.build_id) + ")";
}

std::string line_line(const Settings& s) {
  const LineSettings line = s.line();
  // The transport is made only to be asked for its name and is dropped at the end of the
  // statement.
  std::string text = "line: " + make_transport(line)->name();
  if (line.kind == LineKind::serial) {
    // For a serial line, 9600 baud with 8 data bits, parity N and 1 stop bit gives ", 9600 baud,
    // 8N1"; the other kinds of line have no such part.
    text += ", " + std::to_string(line.baud) + " baud, " + std::to_string(line.data_bits) +
            line.parity + std::to_string(line.stop_bits);
  }
  return text + ", answers within " + std::to_string(line.timeout_ms) + " ms, " +
         count_text(s.retries, "retry", "retries");
}

std::string units_line(const std::vector<UnitChoice>& units) {
  std::string text = "units:";
  for (const UnitChoice& unit : units) {
    // The first unit is told by its address, which works because the loop variable is a reference
    // into the vector; a copy would never match, and each unit would get a comma.
    text += (&unit == &units.front() ? " " : ", ") + unit.name + " (slave " +
            std::to_string(unit.slave) + ")";
  }
  return text;
}

std::string rounds_line(const Settings& s) {
  // A negative count of cycles means no limit, so only a count of zero or more is printed as a
  // number.
  return "rounds: every " + number_text(s.interval) + " s, " +
         (s.cycles < 0 ? std::string("until stopped") : count_text(s.cycles, "round", "rounds"));
}

// The site the settings describe, a line for each part: its own, then each output's.
std::vector<std::string> site_lines(const SiteFacts& site, const SiteOutputs& outputs,
                                    const LoadedPlugin& plugin) {
  const Settings& s = site.settings;
  const SiteName name = site_name(s);
  std::vector<std::string> lines{plugin_line(plugin),
                                 "site: " + name.name + " (" + name.origin + ")",
                                 line_line(s),
                                 units_line(site.units),
                                 rounds_line(s),
                                 "control socket: " + or_none(s.control) +
                                     (s.control_group.empty() ? "" : ", group " + s.control_group)};
  // What commands may set, after the units, when the site limits it.
  if (!s.set_point_limits.isNull()) {
    // The 4 counts the plug-in, site, line and units lines above it, so this one lands before the
    // rounds; a line added to or taken from those four has to change it.
    lines.insert(lines.begin() + 4, "set points: " + set_point_limits_text(set_point_limits_of(s)));
  }
  const std::vector<std::string> theirs = outputs.describe(site);
  lines.insert(lines.end(), theirs.begin(), theirs.end());
  return lines;
}

class CheckCommand : public Subcommand {
 public:
  void add_options(CLI::App& command) override {
    command
        .add_option("SETTINGS", file, "the settings file of a site, e.g. /etc/kvhost/site1.json")
        ->check(not_empty());
    command.add_flag("--keys", keys,
                     "list the keys a settings file may hold, each with its type and default, "
                     "instead of checking a file");
    // The settings are registered on poll_flags and not on the command itself, so poll's flags are
    // not accepted by check, while the settings file is read under the same rules.
    // add_poll_settings then adds the keys and the checks that poll uses.
    poll_options = std::make_unique<SettingOptions>(poll_flags, settings, site_key_names());
    add_poll_settings(*poll_options, outputs);
  }

  int run(const Invocation& invocation) override {
    // With --keys no file is needed, and one that is given is not read: the reference is printed
    // and the run ends here.
    if (keys) {
      for (const std::string& line : site_settings_reference()) {
        if (!invocation.out.line(line)) return kNotConfirmedStatus;
      }
      return kSuccess;
    }
    // The positional file comes first and --settings stands in for it. Giving both is accepted
    // only when the two are spelled the same, since the texts are compared and not the files they
    // lead to.
    const std::string path = !file.empty() ? file : invocation.settings_file;
    if (path.empty()) throw SetupError("give the settings file to check: kvhost check SETTINGS");
    if (!file.empty() && !invocation.settings_file.empty() && file != invocation.settings_file) {
      throw SetupError("give one settings file to check, not --settings and SETTINGS");
    }
    // The plug-in's own lines go to standard error, as when it polls.
    invocation.out.take_standard_output();
    // This has to come before the plug-in is loaded, because settings.plugin gets its value from
    // the file. The faults are collected and not thrown, so that a plug-in that cannot be loaded
    // is added to them and one run names them all.
    std::vector<std::string> problems = poll_options->problems(path, [] { return true; });
    std::unique_ptr<LoadedPlugin> plugin;
    try {
      plugin = std::make_unique<LoadedPlugin>(settings.plugin.empty() ? default_plugin_path()
                                                                      : settings.plugin);
    } catch (const SetupError& error) {
      problems.push_back(error.what());
    }
    for (const std::string& problem : problems) std::cerr << "kvhost: " << problem << std::endl;
    // Nothing is printed about a site with faults: the lines below would describe values that were
    // refused, and plugin may still be null.
    if (!problems.empty()) return kUsageStatus;
    warn_if_secret_readable(path, poll_options->keys(), invocation.log);
    const SiteFacts site{settings, chosen_units(settings), site_name(settings).name};
    for (const std::string& line : site_lines(site, outputs, *plugin)) {
      if (!invocation.out.line(line)) return kNotConfirmedStatus;
    }
    return kSuccess;
  }

 private:
  CLI::App poll_flags;  // poll's setting flags, never given here: every value is the file's
  Settings settings;
  SiteOutputs outputs;
  // Empty until add_options has run; run uses it without a test, so the order of the two calls
  // matters.
  std::unique_ptr<SettingOptions> poll_options;
  std::string file;
  bool keys = false;
};

}  // namespace

std::unique_ptr<Subcommand> check_subcommand() {
  return std::make_unique<CheckCommand>();
}

}  // namespace kv::app

// kvhost check SETTINGS: a site's settings file read as poll reads it, every fault named, and
// the site it describes printed, without opening the line, a socket, a broker or a database.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/base/exit_status.h"
#include "app/base/setup_error.h"
#include "app/commands/line_commands.h"
#include "app/commands/polling.h"
#include "app/host/plugin_loader.h"
#include "app/line/transport.h"
#include "app/settings/setting_options.h"
#include "app/settings/units.h"
#include "app/sinks/mqtt_sink.h"
#include "app/snmp/snmp_output.h"

namespace kv::app {
namespace {

std::string or_none(const std::string& text) {
  return text.empty() ? "none" : text;
}

std::string count_text(int count, const char* one, const char* several) {
  return std::to_string(count) + " " + (count == 1 ? one : several);
}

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
  std::string text = "line: " + make_transport(line)->name();
  if (line.kind == LineKind::serial) {
    text += ", " + std::to_string(line.baud) + " baud, " + std::to_string(line.data_bits) +
            line.parity + std::to_string(line.stop_bits);
  }
  return text + ", answers within " + std::to_string(line.timeout_ms) + " ms, " +
         count_text(s.retries, "retry", "retries");
}

std::string units_line(const std::vector<UnitChoice>& units) {
  std::string text = "units:";
  for (const UnitChoice& unit : units) {
    text += (&unit == &units.front() ? " " : ", ") + unit.name + " (slave " +
            std::to_string(unit.slave) + ")";
  }
  return text;
}

std::string rounds_line(const Settings& s) {
  return "rounds: every " + number_text(s.interval) + " s, " +
         (s.cycles < 0 ? std::string("until stopped") : count_text(s.cycles, "round", "rounds"));
}

std::string display_line(const Settings& s, std::size_t units) {
  switch (display_of(s, units)) {
    case Display::view:
      return std::string("standard output: the view of each cycle") +
             (s.pretty ? ", indented" : "");
    case Display::ndjson:
      return "standard output: one JSON object per cycle, naming its unit";
    case Display::influx:
      return "standard output: InfluxDB line protocol";
    case Display::none:
      return "standard output: nothing (the other outputs only)";
  }
  return "";
}

std::string mqtt_line(const Settings& s) {
  std::string error;
  const std::optional<MqttAddress> broker = parse_mqtt_url(s.mqtt, error);
  if (s.mqtt.empty() || !broker) return "mqtt: none";
  std::string text = "mqtt: broker " + broker->host + ":" + std::to_string(broker->port) +
                     (broker->tls ? " over TLS" : "") + ", topics under " + s.mqtt_prefix + "/";
  if (s.mqtt_command) text += ", commands taken on " + s.mqtt_prefix + "/NAME/set";
  if (s.mqtt_discovery) text += ", Home Assistant discovery under " + s.mqtt_discovery_prefix + "/";
  if (!s.mqtt_certfile.empty()) text += ", client certificate " + s.mqtt_certfile;
  if (!s.mqtt_username.empty()) text += ", user " + s.mqtt_username;
  if (!s.mqtt_password.empty()) text += ", with a password";
  return text;
}

std::string influx_line(const Settings& s) {
  if (s.influx.empty()) return "influx: none";
  return "influx: " + s.influx + (s.influx_token.empty() ? "" : ", with a token");
}

std::string retention_line(const Settings& s) {
  if (s.history.empty()) return "retention: no history";
  std::string text;
  if (s.keep_days > 0)
    text = "records more than " + count_text(s.keep_days, "day", "days") + " old";
  if (s.keep_records > 0) {
    text += (text.empty() ? "" : " and ") + std::string("all but the ") +
            std::to_string(s.keep_records) + " newest of each unit";
  }
  return "retention: " + (text.empty() ? "every record kept" : text + " removed");
}

// The site the settings describe, a line for each part.
std::vector<std::string> site_lines(const Settings& s, const std::vector<UnitChoice>& units,
                                    const LoadedPlugin& plugin) {
  return {plugin_line(plugin),
          line_line(s),
          units_line(units),
          rounds_line(s),
          display_line(s, units.size()),
          mqtt_line(s),
          "metrics: " + or_none(s.metrics_listen),
          influx_line(s),
          snmp_line(s),
          "control socket: " + or_none(s.control) +
              (s.control_group.empty() ? "" : ", group " + s.control_group),
          "history: " + or_none(s.history),
          retention_line(s),
          "resume: " + or_none(s.resume)};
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
    poll_options = std::make_unique<SettingOptions>(poll_flags, settings);
    add_poll_settings(*poll_options);
  }

  int run(const Invocation& invocation) override {
    if (keys) {
      for (const std::string& line : settings_reference()) {
        if (!invocation.out.line(line)) return kNotConfirmedStatus;
      }
      return kSuccess;
    }
    const std::string path = !file.empty() ? file : invocation.settings_file;
    if (path.empty()) throw SetupError("give the settings file to check: kvhost check SETTINGS");
    if (!file.empty() && !invocation.settings_file.empty() && file != invocation.settings_file) {
      throw SetupError("give one settings file to check, not --settings and SETTINGS");
    }
    // The plug-in's own lines go to standard error, as when it polls.
    invocation.out.take_standard_output();
    std::vector<std::string> problems = poll_options->problems(path, [] { return true; });
    std::unique_ptr<LoadedPlugin> plugin;
    try {
      plugin = std::make_unique<LoadedPlugin>(settings.plugin.empty() ? default_plugin_path()
                                                                      : settings.plugin);
    } catch (const SetupError& error) {
      problems.push_back(error.what());
    }
    for (const std::string& problem : problems) std::cerr << "kvhost: " << problem << std::endl;
    if (!problems.empty()) return kUsageStatus;
    warn_if_secret_readable(path, settings, invocation.log);
    for (const std::string& line : site_lines(settings, chosen_units(settings), *plugin)) {
      if (!invocation.out.line(line)) return kNotConfirmedStatus;
    }
    return kSuccess;
  }

 private:
  CLI::App poll_flags;  // poll's setting flags, never given here: every value is the file's
  Settings settings;
  std::unique_ptr<SettingOptions> poll_options;
  std::string file;
  bool keys = false;
};

}  // namespace

std::unique_ptr<Subcommand> check_subcommand() {
  return std::make_unique<CheckCommand>();
}

}  // namespace kv::app

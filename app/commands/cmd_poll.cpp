#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "app/base/setup_error.h"
#include "app/commands/line_command.h"
#include "app/commands/line_commands.h"
#include "app/commands/line_reporting.h"
#include "app/commands/polling.h"
#include "app/host/command_queue.h"
#include "app/host/control_socket.h"
#include "app/host/stop_signal.h"
#include "app/host/unit_scheduler.h"
#include "app/settings/history_tiers.h"
#include "app/settings/units.h"
#include "app/sinks/influx_format.h"
#include "app/sinks/influx_sink.h"
#include "app/sinks/influx_target.h"
#include "app/sinks/metrics_sink.h"
#include "app/sinks/mqtt_sink.h"
#include "app/sinks/ndjson_printer.h"
#include "app/sinks/view_printer.h"
#include "app/store/alarm_log.h"
#include "app/store/history_reader.h"
#include "app/store/unit_stores.h"
#include "app/web/http_server.h"
#include "app/web/listen_address.h"
#include "app/web/metrics_endpoint.h"
#include "app/web/site_state.h"
#include "app/web/web_site.h"

namespace kv::app {
namespace {

std::vector<UnitSetup> unit_setups(const Settings& settings, const std::vector<UnitChoice>& chosen,
                                   const UnitStores& history, const UnitStores& resume) {
  std::vector<UnitSetup> units;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const UnitChoice& unit = chosen[i];
    UnitSetup setup;
    setup.name = unit.name;
    setup.session.plugin_path = settings.plugin;
    setup.session.line = settings.line();
    setup.session.line.slave = unit.slave;
    setup.session.retries = settings.retries;
    setup.session.settings = unit.settings;
    setup.session.history = HistoryTarget{history.of(i), unit.name, unit.slave};
    setup.session.stop_fd = stop_fd();
    setup.session.catch_plugin_output = true;
    if (!settings.resume.empty()) {
      setup.resume_from = resume.of(i);
      setup.nothing_to_resume = resume.why_none(i);
    }
    units.push_back(std::move(setup));
  }
  return units;
}

// The outputs beside the display, the web site and the servers that serve what they store:
// the servers stop first, the site goes before the outputs it reads, the servers' objects last.
struct Outputs {
  std::vector<std::unique_ptr<HttpServer>> servers;
  std::vector<std::unique_ptr<CycleSink>> sinks;
  std::vector<std::unique_ptr<WebSite>> sites;
  Outputs() = default;
  Outputs(Outputs&&) = default;
  ~Outputs() {
    for (const std::unique_ptr<HttpServer>& server : servers) server->stop();
  }
  // The run is over: every output's last words by one deadline, the stop's.
  void finish_by(std::chrono::steady_clock::time_point deadline) {
    for (const std::unique_ptr<HttpServer>& server : servers) server->stop();
    for (const std::unique_ptr<CycleSink>& sink : sinks) sink->finish_by(deadline);
  }
};

std::unique_ptr<HttpServer> server_on(const std::string& listen, const std::string& option,
                                      HttpServer::Handler handler, const TlsFiles* tls = nullptr) {
  std::string error;
  const std::optional<ListenAddress> address = parse_listen_address(listen, option, error);
  if (!address) throw SetupError(error);
  try {
    return std::make_unique<HttpServer>(*address, std::move(handler), ServerLimits{}, tls);
  } catch (const std::runtime_error& failure) {
    throw SetupError(option + ": " + failure.what());
  }
}

// The web site's users, history and TLS files from the settings.
WebSiteOptions web_options(const Settings& settings, const Log& log) {
  WebSiteOptions options;
  if (std::optional<std::string> error =
          web_users_of(settings.web_users, settings.web_viewers, options.users)) {
    throw SetupError("settings: " + *error);
  }
  if (options.users.empty()) {
    throw SetupError(
        "--web-listen: nobody may log in; add \"web-users\": {\"NAME\": \"HASH\"} to the "
        "settings file (kvhost passwd NAME prints the entry)");
  }
  if (settings.web_cert.empty() != settings.web_key.empty()) {
    throw SetupError("--web-cert and --web-key go together");
  }
  // Only a database is read for trends and alarm changes, not a folder of record files.
  const std::string& history = settings.history;
  if (history.size() > 3 && history.compare(history.size() - 3, 3, ".db") == 0) {
    options.history = history;
  }
  options.log = log;
  return options;
}

// The alarms that a history database says are raised, and since when, so that the alarms
// message keeps the time each was raised across a restart.
void seed_alarms(MqttSink& mqtt, const std::string& history, const std::vector<UnitChoice>& units) {
  if (history.empty() || !names_database(history) || access(history.c_str(), R_OK) != 0) return;
  HistoryReader reader;
  std::vector<RaisedAlarm> raised;
  if (reader.open(history) ||
      AlarmLog(reader).raised("", std::numeric_limits<std::int64_t>::max(), raised)) {
    return;  // the store says what is wrong with it
  }
  for (const UnitChoice& unit : units) {
    std::map<std::string, std::int64_t> since;
    for (const RaisedAlarm& alarm : raised) {
      if (alarm.unit == unit.name) since.emplace(alarm.alarm, alarm.since);
    }
    mqtt.seed_alarms(unit.name, since);
  }
}

// MQTT, metrics, InfluxDB and the web pages, when asked for.
Outputs outputs_of(const Settings& settings, const std::vector<UnitChoice>& units,
                   CommandQueue& commands, const Log& log) {
  Outputs outputs;
  if (!settings.mqtt.empty()) {
    std::string error;
    const std::optional<MqttAddress> address = parse_mqtt_url(settings.mqtt, error);
    if (!address) throw SetupError(setting_error(settings, "{mqtt} " + literal(error)));
    MqttOptions options;
    options.prefix = settings.mqtt_prefix;
    options.commands = settings.mqtt_command;
    options.cafile = settings.mqtt_cafile;
    options.certfile = settings.mqtt_certfile;
    options.keyfile = settings.mqtt_keyfile;
    options.discovery = settings.mqtt_discovery;
    options.discovery_prefix = settings.mqtt_discovery_prefix;
    options.username = settings.mqtt_username;
    options.password = settings.mqtt_password;
    auto mqtt = std::make_unique<MqttSink>(options, *address, &commands, log);
    seed_alarms(*mqtt, settings.history, units);
    for (const UnitChoice& unit : units) mqtt->connect_unit(unit.name);
    outputs.sinks.push_back(std::move(mqtt));
  }
  MetricsSink* metrics = nullptr;
  if (!settings.metrics_listen.empty()) {
    auto sink = std::make_unique<MetricsSink>();
    metrics = sink.get();
    outputs.sinks.push_back(std::move(sink));
  }
  // The pages and the metrics on one server when both are asked for on one address.
  const bool shared =
      !settings.web_listen.empty() && settings.web_listen == settings.metrics_listen;
  if (metrics != nullptr && !shared) {
    outputs.servers.push_back(server_on(settings.metrics_listen,
                                        setting_error(settings, "{metrics-listen}"),
                                        answering([metrics](const HttpRequest& request) {
                                          return serve_metrics(*metrics, request);
                                        })));
  }
  if (!settings.web_listen.empty()) {
    std::vector<std::pair<std::string, int>> names;
    for (const UnitChoice& unit : units) names.emplace_back(unit.name, unit.slave);
    auto state = std::make_unique<SiteState>(names);
    auto site = std::make_unique<WebSite>(web_options(settings, log), *state, &commands);
    const TlsFiles tls{settings.web_cert, settings.web_key};
    WebSite* pages = site.get();
    outputs.servers.push_back(server_on(
        settings.web_listen, setting_error(settings, "{web-listen}"),
        [pages, metrics, shared](const HttpRequest& request, const HttpServer::Respond& respond) {
          if (shared && request.path == "/metrics")
            return respond(serve_metrics(*metrics, request));
          pages->handle(request, respond);
        },
        settings.web_cert.empty() ? nullptr : &tls));
    site->serve_on(*outputs.servers.back());
    outputs.sinks.push_back(std::move(state));
    outputs.sites.push_back(std::move(site));
  }
  if (!settings.influx.empty()) {
    std::string error;
    const std::string influx = setting_error(settings, "{influx}");
    std::optional<InfluxTarget> target = parse_influx_url(settings.influx, influx, error);
    if (!target) throw SetupError(error);
    InfluxOptions options;
    options.token = settings.influx_token;
    try {
      outputs.sinks.push_back(std::make_unique<InfluxSink>(std::move(*target), std::move(options)));
    } catch (const std::runtime_error& failure) {
      throw SetupError(influx + ": " + failure.what());
    }
  }
  return outputs;
}

// `--format none`: standard output gets nothing; the outputs beside the display still run.
class NoDisplay : public CycleSink {
  bool cycle_completed(const CompletedCycle&) override { return true; }
};

int run_poll(const Settings& settings, ProgramOutput& out, const Log& log) {
  switch (display_of(settings, chosen_units(settings).size())) {
    case Display::none: {
      NoDisplay nothing;
      return run_polling(settings, nothing, log);
    }
    case Display::influx: {
      InfluxPrinter printer(out, log);
      return run_polling(settings, printer, log);
    }
    case Display::ndjson: {
      NdjsonPrinter printer(out);
      return run_polling(settings, printer, log);
    }
    case Display::view:
      break;
  }
  ViewPrinter printer(out, settings.pretty);
  return run_polling(settings, printer, log);
}

// The outputs' own addresses, checked before anything is opened.
std::vector<std::string> output_problems(const Settings& settings) {
  std::vector<std::string> found;
  std::string error;
  if (!settings.mqtt.empty() && !parse_mqtt_url(settings.mqtt, error)) {
    found.push_back("{mqtt} " + literal(error));
  }
  // Named here as they were given; the texts hold the values, which are kept as they are.
  if (!settings.metrics_listen.empty() &&
      !parse_listen_address(settings.metrics_listen, setting_error(settings, "{metrics-listen}"),
                            error)) {
    found.push_back(literal(error));
  }
  if (!settings.web_listen.empty() &&
      !parse_listen_address(settings.web_listen, setting_error(settings, "{web-listen}"), error)) {
    found.push_back(literal(error));
  }
  if (!settings.influx.empty() &&
      !parse_influx_url(settings.influx, setting_error(settings, "{influx}"), error)) {
    found.push_back(literal(error));
  }
  return found;
}

class PollCommand : public LineCommand {
  void add_settings(SettingOptions& options) override { add_poll_settings(options); }
  int run_with(const Invocation& invocation) override {
    warn_if_secret_readable(invocation.settings_file, settings, invocation.log);
    return run_poll(settings, invocation.out, invocation.log);
  }
};

}  // namespace

Display display_of(const Settings& settings, std::size_t units) {
  if (settings.format == "none") return Display::none;
  if (settings.format == "influx") return Display::influx;
  // One unit prints its views as it always has; several are told apart by the tagged form.
  if (units > 1 || settings.format == "ndjson") return Display::ndjson;
  return Display::view;
}

void add_poll_settings(SettingOptions& options) {
  options.add_serial_settings();
  options.add({"interval",       "cycles",         "history",
               "keep-days",      "keep-records",   "resume",
               "pretty",         "format",         "control",
               "units",          "mqtt",           "mqtt-prefix",
               "mqtt-command",   "mqtt-cafile",    "mqtt-certfile",
               "mqtt-keyfile",   "mqtt-discovery", "mqtt-discovery-prefix",
               "metrics-listen", "influx",         "web-listen",
               "web-cert",       "web-key"});
  options.add({"control-group", "keep-rollups-days"});
  options.add_file_only(
      {"mqtt-username", "mqtt-password", "influx-token", "web-users", "web-viewers"});
  options.add_check(output_problems);
  options.add_check(rollup_retention_problems);
}

std::unique_ptr<Subcommand> poll_subcommand() {
  return std::make_unique<PollCommand>();
}

int run_polling(const Settings& settings, CycleSink& display, const Log& log) {
  const std::vector<UnitChoice> chosen = chosen_units(settings);
  // The lines of several units are told apart by their names.
  log.writer().set_name_units(chosen.size() > 1);
  const Retention retention{settings.keep_days, settings.keep_records, settings.keep_rollups_days};
  std::vector<std::string> names;
  for (const UnitChoice& unit : chosen) names.push_back(unit.name);
  const UnitStores history(settings.history, StoreAccess::store, retention, names);
  // Resuming from the history being written takes its own stores, not a second opening.
  const bool own_resume = !settings.resume.empty() && settings.resume != settings.history;
  const UnitStores resume_stores(own_resume ? settings.resume : std::string(), StoreAccess::resume,
                                 Retention{}, names);
  UnitScheduler scheduler(
      settings.plugin, settings.line(),
      unit_setups(settings, chosen, history, own_resume ? resume_stores : history), log,
      stop_requested);
  // The socket first: a poller that cannot take commands does not take the line either.
  std::unique_ptr<ControlServer> control;
  if (!settings.control.empty()) {
    control = std::make_unique<ControlServer>(settings.control, settings.control_group);
    scheduler.listen(*control);
  }
  CommandQueue commands;
  Outputs outputs = outputs_of(settings, chosen, commands, log);
  // Whatever hands commands over from another thread (MQTT's "set" messages) uses this queue.
  scheduler.take_commands(commands);
  if (std::optional<LineError> error = scheduler.shared_line().open_at_start()) {
    throw SetupError(error->text);
  }
  const LineReporting reporting(settings, scheduler.shared_line(), log);
  scheduler.add_sink(display);
  for (const std::unique_ptr<CycleSink>& output : outputs.sinks) scheduler.add_sink(*output);

  const bool resumed = scheduler.resume();
  const auto interval = std::chrono::milliseconds(static_cast<long long>(settings.interval * 1000));
  const int status = scheduler.run(resumed, settings.cycles, interval);
  outputs.finish_by(outputs_deadline());
  return status;
}

}  // namespace kv::app

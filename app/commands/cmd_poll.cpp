#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

#include "app/base/setup_error.h"
#include "app/base/time_text.h"
#include "app/commands/line_command.h"
#include "app/commands/line_commands.h"
#include "app/commands/line_reporting.h"
#include "app/commands/polling.h"
#include "app/host/command_queue.h"
#include "app/host/control_socket.h"
#include "app/host/stop_signal.h"
#include "app/host/unit_scheduler.h"
#include "app/settings/units.h"
#include "app/sinks/influx_format.h"
#include "app/sinks/mqtt_sink.h"
#include "app/sinks/ndjson_printer.h"
#include "app/sinks/view_printer.h"
#ifdef KV_HAVE_METRICS
#include "app/sinks/metrics_sink.h"
#endif
#include "app/store/unit_stores.h"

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
    if (!settings.resume.empty()) {
      setup.resume_from = resume.of(i);
      setup.nothing_to_resume = resume.why_none(i);
    }
    units.push_back(std::move(setup));
  }
  return units;
}

// The outputs beside the display: MQTT and metrics, when asked for.
std::vector<std::unique_ptr<CycleSink>> outputs_of(const Settings& settings,
                                                   const std::vector<UnitChoice>& units,
                                                   CommandQueue& commands) {
  std::vector<std::unique_ptr<CycleSink>> outputs;
  if (!settings.mqtt.empty()) {
    std::string error;
    const std::optional<MqttAddress> address = parse_mqtt_url(settings.mqtt, error);
    if (!address) throw SetupError(setting_error(settings, "{mqtt} " + literal(error)));
    MqttOptions options;
    options.prefix = settings.mqtt_prefix;
    options.commands = settings.mqtt_command;
    options.cafile = settings.mqtt_cafile;
    options.username = settings.mqtt_username;
    options.password = settings.mqtt_password;
    auto mqtt = std::make_unique<MqttSink>(options, *address, &commands);
    for (const UnitChoice& unit : units) mqtt->connect_unit(unit.name);
    outputs.push_back(std::move(mqtt));
  }
  if (!settings.metrics_listen.empty()) {
#ifdef KV_HAVE_METRICS
    std::string error;
    const std::string bind = metrics_bind_address(settings.metrics_listen, error);
    if (bind.empty())
      throw SetupError(setting_error(settings, "{metrics-listen} " + literal(error)));
    try {
      outputs.push_back(std::make_unique<MetricsSink>(bind));
    } catch (const std::runtime_error& failure) {
      throw SetupError(failure.what());
    }
#else
    throw SetupError("this kvhost is built without the metrics sink (no prometheus-cpp)");
#endif
  }
  return outputs;
}

int run_poll(const Settings& settings, ProgramOutput& out) {
  switch (display_of(settings, chosen_units(settings).size())) {
    case Display::influx: {
      InfluxPrinter printer(out);
      return run_polling(settings, printer);
    }
    case Display::ndjson: {
      NdjsonPrinter printer(out);
      return run_polling(settings, printer);
    }
    case Display::view:
      break;
  }
  ViewPrinter printer(out, settings.pretty);
  return run_polling(settings, printer);
}

// The outputs' own addresses, checked before anything is opened.
std::vector<std::string> output_problems(const Settings& settings) {
  std::vector<std::string> found;
  std::string error;
  if (!settings.mqtt.empty() && !parse_mqtt_url(settings.mqtt, error)) {
    found.push_back("{mqtt} " + literal(error));
  }
  if (settings.metrics_listen.empty()) return found;
#ifdef KV_HAVE_METRICS
  if (metrics_bind_address(settings.metrics_listen, error).empty()) {
    found.push_back("{metrics-listen} " + literal(error));
  }
#else
  found.push_back(
      "{metrics-listen} cannot be served: this kvhost is built without the metrics "
      "sink (no prometheus-cpp)");
#endif
  return found;
}

class PollCommand : public LineCommand {
  void add_settings(SettingOptions& options) override { add_poll_settings(options); }
  int run_with(const Invocation& invocation) override {
    warn_if_secret_readable(invocation.settings_file, settings);
    return run_poll(settings, invocation.out);
  }
};

}  // namespace

Display display_of(const Settings& settings, std::size_t units) {
  if (settings.format == "influx") return Display::influx;
  // One unit prints its views as it always has; several are told apart by the tagged form.
  if (units > 1 || settings.format == "ndjson") return Display::ndjson;
  return Display::view;
}

void add_poll_settings(SettingOptions& options) {
  options.add_serial_settings();
  options.add({"interval", "cycles", "history", "keep-days", "keep-records", "resume", "pretty",
               "format", "control", "units", "mqtt", "mqtt-prefix", "mqtt-command", "mqtt-cafile",
               "metrics-listen"});
  options.add_file_only({"mqtt-username", "mqtt-password"});
  options.add_check(output_problems);
}

std::unique_ptr<Subcommand> poll_subcommand() {
  return std::make_unique<PollCommand>();
}

int run_polling(const Settings& settings, CycleSink& display) {
  const std::vector<UnitChoice> chosen = chosen_units(settings);
  const bool several = chosen.size() > 1;
  const Retention retention{settings.keep_days, settings.keep_records};
  std::vector<std::string> names;
  for (const UnitChoice& unit : chosen) names.push_back(unit.name);
  const UnitStores history(settings.history, StoreAccess::store, retention, names);
  // Resuming from the history being written takes its own stores, not a second opening.
  const bool own_resume = !settings.resume.empty() && settings.resume != settings.history;
  const UnitStores resume_stores(own_resume ? settings.resume : std::string(), StoreAccess::resume,
                                 Retention{}, names);
  UnitScheduler scheduler(
      settings.plugin, settings.line(),
      unit_setups(settings, chosen, history, own_resume ? resume_stores : history), several,
      stop_requested);
  // The socket first: a poller that cannot take commands does not take the line either.
  std::unique_ptr<ControlServer> control;
  if (!settings.control.empty()) {
    control = std::make_unique<ControlServer>(settings.control);
    scheduler.listen(*control);
  }
  CommandQueue commands("MQTT");
  const std::vector<std::unique_ptr<CycleSink>> outputs = outputs_of(settings, chosen, commands);
  if (settings.mqtt_command) scheduler.take_commands(commands);
  if (std::optional<LineError> error = scheduler.open_line()) throw SetupError(error->text);
  const LineReporting reporting(settings, scheduler.shared_line());
  // The per-cycle lines on standard error: local time first; errors even when quiet.
  scheduler.log_to([quiet = settings.quiet](const std::string& text, bool error) {
    if (error || !quiet) std::cerr << clock_text() << " " << text << std::endl;
  });
  scheduler.add_sink(display);
  for (const std::unique_ptr<CycleSink>& output : outputs) scheduler.add_sink(*output);

  const bool resumed = scheduler.resume();
  const auto interval = std::chrono::milliseconds(static_cast<long long>(settings.interval * 1000));
  return scheduler.run(resumed, settings.cycles, interval);
}

}  // namespace kv::app

/*
 * Runs the polling cycles behind both poll and watch. run_poll picks a printer by format and
 * number of units and hands it to run_polling, which opens the record stores, builds one UnitSetup
 * for each chosen unit and gives them to a UnitScheduler, along with the control socket, the
 * command queue and the sinks. Stores, queue and sinks are lent by address, so the order in which
 * run_polling declares its locals matters.
 */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

#include "app/cli/line_reporting.h"
#include "app/cli/subcommands.h"
#include "app/cli/units.h"
#include "app/host/command_queue.h"
#include "app/host/control_socket.h"
#include "app/host/setup_error.h"
#include "app/host/stop_signal.h"
#include "app/host/unit_scheduler.h"
#include "app/sinks/clock_text.h"
#include "app/sinks/influx_format.h"
#include "app/sinks/mqtt_sink.h"
#include "app/sinks/ndjson_printer.h"
#include "app/sinks/view_printer.h"
#ifdef KV_HAVE_METRICS
#include "app/sinks/metrics_sink.h"
#endif
#include "app/store/record_store.h"

namespace kv::app {
namespace {

bool is_directory(const std::string& path) {
  // A path that stat cannot examine, for whatever reason, counts as no directory. Symbolic links
  // are followed, so a link to a directory passes.
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::unique_ptr<RecordStore> open_store(const std::string& path, StoreAccess access,
                                        const Retention& retention) {
  std::string error;
  std::unique_ptr<RecordStore> store = open_record_store(path, access, retention, error);
  if (!store) throw SetupError(error);
  return store;
}

// The stores of --history or --resume for the units: one history database for them all (each
// unit's records under its name), or a directory of record files, which knows no units: a
// folder of its own for each unit, DIR/NAME, with several, DIR itself with one.
class UnitStores {
 public:
  // Leaves each unit with either a store or a null pointer. The null pointer comes with a reason
  // only when a unit's resume folder is missing; without a path the reason stays empty.
  UnitStores(const std::string& path, StoreAccess access, const Retention& retention,
             const std::vector<UnitChoice>& units)
      : of_unit(units.size(), nullptr), missing(units.size()) {
    if (path.empty()) return;
    // One store serves all units here: of_unit repeats the same pointer, while owned holds the
    // store once.
    if (units.size() == 1 || names_database(path)) {
      owned.push_back(open_store(path, access, retention));
      std::fill(of_unit.begin(), of_unit.end(), owned.back().get());
      return;
    }
    // Only resuming demands that the directories exist. With units A and B and only site/A
    // present, A gets its store and B a null pointer with the reason "no directory site/B"; if
    // site itself is missing, that is an error.
    const bool resuming = access == StoreAccess::resume;
    if (resuming && !is_directory(path)) throw SetupError("no resume directory " + path);
    for (std::size_t i = 0; i < units.size(); ++i) {
      const std::string folder = path + "/" + units[i].name;
      if (resuming && !is_directory(folder)) {
        missing[i] = "no directory " + folder;  // a unit new to the site starts afresh
        continue;
      }
      owned.push_back(open_store(folder, access, retention));
      // The pointer stays valid while owned grows, because the vector moves the unique_ptrs and
      // not the stores they point to.
      of_unit[i] = owned.back().get();
    }
  }

  RecordStore* of(std::size_t unit) const { return of_unit[unit]; }
  const std::string& why_none(std::size_t unit) const { return missing[unit]; }

 private:
  std::vector<std::unique_ptr<RecordStore>> owned;
  std::vector<RecordStore*> of_unit;
  std::vector<std::string> missing;
};

std::vector<UnitSetup> unit_setups(const Settings& settings, const std::vector<UnitChoice>& chosen,
                                   const UnitStores& history, const UnitStores& resume) {
  std::vector<UnitSetup> units;
  // Index i means the same unit in chosen and in both UnitStores, so all three must come from the
  // same list in the same order.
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
    // Without --resume, run_polling passes the history stores as resume, so they must not be taken
    // as something to resume from.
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
    if (!address) throw SetupError(error);
    MqttOptions options;
    options.prefix = settings.mqtt_prefix;
    options.commands = settings.mqtt_command;
    options.cafile = settings.mqtt_cafile;
    options.username = settings.mqtt_username;
    options.password = settings.mqtt_password;
    // The sink gets the address of the queue, so the caller must keep the queue alive longer than
    // the returned outputs.
    auto mqtt = std::make_unique<MqttSink>(options, *address, &commands);
    for (const UnitChoice& unit : units) mqtt->connect_unit(unit.name);
    outputs.push_back(std::move(mqtt));
  }
  if (!settings.metrics_listen.empty()) {
#ifdef KV_HAVE_METRICS
    std::string error;
    const std::string bind = metrics_bind_address(settings.metrics_listen, error);
    if (bind.empty()) throw SetupError(error);
    // A runtime_error from the sink's constructor becomes a SetupError, like the other unusable
    // settings here.
    try {
      outputs.push_back(std::make_unique<MetricsSink>(bind));
    } catch (const std::runtime_error& failure) {
      throw SetupError(failure.what());
    }
#else
    // Asking for metrics in a build without them stops the program rather than being ignored.
    throw SetupError("this kvhost is built without the metrics sink (no prometheus-cpp)");
#endif
  }
  return outputs;
}

}  // namespace

int run_poll(const Settings& settings, ProgramOutput& out) {
  // Tested first, so influx holds for any number of units; the number of units matters only for
  // the other formats.
  if (settings.format == "influx") {
    InfluxPrinter printer(out);
    return run_polling(settings, printer);
  }
  // One unit prints its views as it always has; several are told apart by the tagged form.
  if (chosen_units(settings).size() > 1 || settings.format == "ndjson") {
    NdjsonPrinter printer(out);
    return run_polling(settings, printer);
  }
  ViewPrinter printer(out, settings.pretty);
  return run_polling(settings, printer);
}

int run_polling(const Settings& settings, CycleSink& display) {
  const std::vector<UnitChoice> chosen = chosen_units(settings);
  const bool several = chosen.size() > 1;
  const Retention retention{settings.keep_days, settings.keep_records};
  // Declared before the scheduler and so destroyed after it, since the unit setups carry plain
  // pointers to these stores.
  const UnitStores history(settings.history, StoreAccess::store, retention, chosen);
  // Resuming from the history being written takes its own stores, not a second opening.
  const bool own_resume = !settings.resume.empty() && settings.resume != settings.history;
  // An empty path opens no store. That is the case without --resume, and also when both settings
  // name the same path; the history stores are then passed on for resuming.
  const UnitStores resume_stores(own_resume ? settings.resume : std::string(), StoreAccess::resume,
                                 Retention{}, chosen);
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
  // Declared before the outputs so that it outlives the MQTT sink.
  CommandQueue commands("MQTT");
  // Unusable MQTT or metrics settings throw here, before open_line is called.
  const std::vector<std::unique_ptr<CycleSink>> outputs = outputs_of(settings, chosen, commands);
  if (settings.mqtt_command) scheduler.take_commands(commands);
  if (std::optional<LineError> error = scheduler.open_line()) throw SetupError(error->text);
  // Declared after the scheduler and so destroyed before it, which detaches the tracer while the
  // shared line still exists.
  const LineReporting reporting(settings, scheduler.shared_line());
  // The per-cycle lines on standard error: local time first; errors even when quiet.
  scheduler.log_to([quiet = settings.quiet](const std::string& text, bool error) {
    if (error || !quiet) std::cerr << clock_text() << " " << text << std::endl;
  });
  scheduler.add_sink(display);
  for (const std::unique_ptr<CycleSink>& output : outputs) scheduler.add_sink(*output);

  const bool resumed = scheduler.resume();
  // Seconds become whole milliseconds and the rest is cut off: 2.5 gives 2500, 0.0004 gives 0.
  const auto interval = std::chrono::milliseconds(static_cast<long long>(settings.interval * 1000));
  return scheduler.run(resumed, settings.cycles, interval);
}

}  // namespace kv::app

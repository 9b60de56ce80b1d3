#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <utility>

#include "app/cli/line_reporting.h"
#include "app/cli/subcommands.h"
#include "app/host/command_queue.h"
#include "app/host/host_session.h"
#include "app/host/io_codes.h"
#include "app/host/setup_error.h"
#include "app/host/stop_signal.h"
#include "app/sinks/influx_format.h"
#include "app/sinks/mqtt_sink.h"
#include "app/sinks/view_printer.h"
#ifdef KV_HAVE_METRICS
#include "app/sinks/metrics_sink.h"
#endif
#include "app/store/record_store.h"
#include "smd/sp_modbus.h"

namespace kv::app {
namespace {

SessionSetup session_setup(const Settings& settings, HistoryTarget history) {
  SessionSetup setup;
  setup.plugin_path = settings.plugin;
  setup.line = settings.line();
  setup.retries = settings.retries;
  setup.settings = settings.document;
  setup.history = std::move(history);
  setup.stop_fd = stop_fd();
  return setup;
}

// The store of --history (or --resume): a history database or a directory of records.
std::unique_ptr<RecordStore> open_store(const std::string& path, StoreAccess access,
                                        const Settings& settings) {
  if (path.empty()) return nullptr;
  std::string error;
  std::unique_ptr<RecordStore> store =
      open_record_store(path, access, Retention{settings.keep_days, settings.keep_records}, error);
  if (!store) throw SetupError(error);
  return store;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// Hands the device's latest record and view to every sink; false when one of them is gone.
bool publish(HostSession& session, const std::string& unit, int slave,
             const std::vector<CycleSink*>& sinks) {
  const std::optional<std::string> text = session.view_text();
  if (!text) {
    std::cerr << "kvhost: the device gave no view" << std::endl;
    return true;
  }
  const CompletedCycle cycle{unit, slave, std::chrono::system_clock::now(),
                             session.services().latest_record(), *text};
  for (CycleSink* sink : sinks) {
    if (!sink->cycle_completed(cycle)) return false;
  }
  return true;
}

// ", not stored" when the history could not keep the record of the cycle just completed.
std::string stored_text(const HostSession& session) {
  const KvHostServices& services = session.services();
  return services.has_history() && !services.history_report().latest_stored() ? ", not stored" : "";
}

// The unit's newest intact stored record goes to LoadFromCache, which publishes it like a
// cycle.
bool resume(HostSession& session, RecordStore& store, const std::string& unit, int slave,
            const std::vector<CycleSink*>& sinks) {
  std::string error;
  const std::optional<NewestRecord> stored = store.newest(unit, error);
  if (stored) {
    for (const std::string& reason : stored->skipped) {
      std::cerr << "kvhost: skipped " << reason << std::endl;
    }
  }
  if (!stored) {
    std::cerr << "kvhost: nothing to resume: " << error << std::endl;
    return true;
  }
  if (!session.load_from_cache(stored->bytes)) {
    std::cerr << "kvhost: the device did not take " << stored->source << " ("
              << stored->bytes.size() << " bytes)" << std::endl;
    return true;
  }
  std::cerr << local_time_text() << " resumed from " << stored->source << stored_text(session)
            << std::endl;
  return publish(session, unit, slave, sinks);
}

// ", 48 exchanges, 2 retried": what the line did during one cycle.
std::string exchanges_text(const LineStatistics& before, const LineStatistics& after) {
  return ", " + std::to_string(after.exchanges - before.exchanges) + " exchanges, " +
         std::to_string(after.retried - before.retried) + " retried";
}

void end_cycle(const std::vector<CycleSink*>& sinks, const std::string& unit, int slave,
               CycleResult result, double seconds, const LineStatistics& line) {
  const CycleEnd end{unit, slave, result, seconds, line};
  for (CycleSink* sink : sinks) sink->cycle_ended(end);
}

// The outputs beside the display: MQTT and metrics, when asked for.
struct Outputs {
  std::vector<std::unique_ptr<CycleSink>> owned;

  void add(std::unique_ptr<CycleSink> sink) { owned.push_back(std::move(sink)); }
};

Outputs outputs_of(const Settings& settings, const std::string& unit, CommandQueue& commands) {
  Outputs outputs;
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
    auto mqtt = std::make_unique<MqttSink>(options, *address, &commands);
    mqtt->connect_unit(unit);
    outputs.add(std::move(mqtt));
  }
  if (!settings.metrics_listen.empty()) {
#ifdef KV_HAVE_METRICS
    std::string error;
    const std::string bind = metrics_bind_address(settings.metrics_listen, error);
    if (bind.empty()) throw SetupError(error);
    try {
      outputs.add(std::make_unique<MetricsSink>(bind));
    } catch (const std::runtime_error& failure) {
      throw SetupError(failure.what());
    }
#else
    throw SetupError("this kvhost is built without the metrics sink (no prometheus-cpp)");
#endif
  }
  return outputs;
}

// A unit command as `kvhost command` sends it: the code and its input, low byte first.
std::pair<int, std::vector<unsigned char>> command_of(ActionRequest request) {
  const auto word = [](int value) {
    return std::vector<unsigned char>{static_cast<unsigned char>(value & 0xFF),
                                      static_cast<unsigned char>((value >> 8) & 0xFF)};
  };
  switch (request.action) {
    case UnitAction::on:
      return {kUnitOn, {}};
    case UnitAction::off:
      return {kUnitOff, {}};
    case UnitAction::temperature:
      return {kTemperatureSetting, word(request.value)};
    case UnitAction::humidity:
      return {kHumiditySetting, word(request.value)};
  }
  return {kUnitOff, {}};
}

// Performs the commands that came in since the last look, each on the line between cycles.
void perform_pending(HostSession& session, CommandQueue& commands, const std::string& unit) {
  while (std::optional<CommandQueue::Pending> pending = commands.take()) {
    if (pending->unit != unit) {
      pending->done(outcome_text(CommandOutcome::rejected));
      continue;
    }
    const auto [code, input] = command_of(pending->action);
    const CommandReport report = session.command(code, input);
    std::cerr << "command " << code << ": " << outcome_text(report.outcome) << std::endl;
    pending->done(outcome_text(report.outcome));
  }
}

// Waits until `until`, performing commands as they come; false when a stop was asked for.
bool wait_performing(std::chrono::steady_clock::time_point until, HostSession& session,
                     CommandQueue& commands, const std::string& unit) {
  constexpr auto kSlice = std::chrono::milliseconds(50);
  for (;;) {
    perform_pending(session, commands, unit);
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return !stop_requested();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (!wait_unless_stopped(std::min<std::chrono::milliseconds>(left, kSlice))) return false;
  }
}

// A unit that fails this many cycles in a row is offline until it completes one again.
constexpr int kOfflineAfterFailedCycles = 3;

}  // namespace

int run_poll(const Settings& settings, ProgramOutput& out) {
  if (settings.format == "influx") {
    InfluxPrinter printer(out);
    return run_polling(settings, printer);
  }
  ViewPrinter printer(out, settings.pretty);
  return run_polling(settings, printer);
}

int run_polling(const Settings& settings, CycleSink& display) {
  const std::string unit = "slave-" + std::to_string(settings.slave);
  const std::unique_ptr<RecordStore> history =
      open_store(settings.history, StoreAccess::store, settings);
  std::unique_ptr<RecordStore> resume_store;
  RecordStore* resume_from = history.get();
  if (!settings.resume.empty() && (!history || settings.resume != settings.history)) {
    resume_store = open_store(settings.resume, StoreAccess::resume, Settings{});
    resume_from = resume_store.get();
  }
  HostSession session(session_setup(settings, HistoryTarget{history.get(), unit, settings.slave}),
                      stop_requested);
  CommandQueue commands;
  const Outputs outputs = outputs_of(settings, unit, commands);
  if (std::optional<LineError> error = session.open_line()) throw SetupError(error->text);
  const LineReporting reporting(settings, session.line());
  std::vector<CycleSink*> sinks{&display};
  for (const std::unique_ptr<CycleSink>& output : outputs.owned) sinks.push_back(output.get());
  // The per-cycle lines on standard error: local time first.
  const auto report = [&settings](const std::string& text) {
    if (!settings.quiet) std::cerr << local_time_text() << " " << text << std::endl;
  };
  // An output that is gone ends the run; what became of the records is said all the same.
  bool output_gone =
      !settings.resume.empty() && !resume(session, *resume_from, unit, settings.slave, sinks);

  int completed = 0;
  int failed = 0;
  int failed_in_a_row = 0;
  const auto interval = std::chrono::milliseconds(static_cast<long long>(settings.interval * 1000));
  for (int cycle = 1; !output_gone && (settings.cycles < 0 || cycle <= settings.cycles); ++cycle) {
    if (stop_requested()) break;
    const auto start = std::chrono::steady_clock::now();
    const LineStatistics before = session.line().statistics();
    const CycleReport cycle_report = session.poll_cycle();
    const LineStatistics& after = session.line().statistics();
    const std::string name = "cycle " + std::to_string(cycle);
    const std::string exchanges = exchanges_text(before, after);
    if (cycle_report.completed) {
      ++completed;
      report(name + " completed in " + seconds_text(cycle_report.seconds) + exchanges +
             stored_text(session));
      if (!publish(session, unit, settings.slave, sinks)) {
        output_gone = true;
        break;
      }
      end_cycle(sinks, unit, settings.slave, CycleResult::completed, cycle_report.seconds, after);
    } else if (cycle_report.run.status == RunOutcome::Status::stopped) {
      report(name + " interrupted" + exchanges);
      end_cycle(sinks, unit, settings.slave, CycleResult::interrupted, cycle_report.seconds, after);
      break;
    } else {
      ++failed;
      const std::string reason = cycle_report.run.status == RunOutcome::Status::failed
                                     ? "at " + describe(cycle_report.run.failure)
                                     : "at step " + std::to_string(session.device().step) +
                                           ": the device ended the cycle without publishing it";
      // A failed cycle is an error: shown even with --quiet.
      std::cerr << local_time_text() << " " << name << " failed " << reason << exchanges
                << std::endl;
      end_cycle(sinks, unit, settings.slave, CycleResult::failed, cycle_report.seconds, after);
    }
    const bool was_offline = failed_in_a_row >= kOfflineAfterFailedCycles;
    failed_in_a_row = cycle_report.completed ? 0 : failed_in_a_row + 1;
    const bool offline = failed_in_a_row >= kOfflineAfterFailedCycles;
    if (offline != was_offline) {
      report(unit + (offline ? " offline" : " online again"));
      for (CycleSink* sink : sinks) sink->unit_availability(unit, !offline);
    }
    if (cycle == settings.cycles) break;
    if (!wait_performing(start + interval, session, commands, unit)) break;
  }
  // A stop asked for is a clean end, whatever number of cycles was asked for.
  const bool all_asked_for =
      settings.cycles < 0 || completed == settings.cycles || stop_requested();
  StoreReport& records = session.services().history_report();
  records.finish();
  return !output_gone && failed == 0 && all_asked_for && records.all_stored() ? 0 : 1;
}

}  // namespace kv::app

/*
 * Polls the units of a site until the count of rounds is reached or a signal stops it. run_polling
 * builds the outputs, the scheduler, the optional control socket and the line, in an order that
 * lets a failed start end before the outputs are started, and then leaves control to the
 * scheduler. PollCommand calls it without a screen and with a function that reads the settings
 * file again into fresh objects; SiteReload gets these together with the running parts. The
 * registration of the settings is kept apart, so that other commands can accept the same keys.
 */
#include <chrono>
#include <memory>
#include <optional>

#include "app/base/setup_error.h"
#include "app/commands/line_command.h"
#include "app/commands/line_commands.h"
#include "app/commands/line_reporting.h"
#include "app/commands/polling.h"
#include "app/commands/site_reload.h"
#include "app/host/command_queue.h"
#include "app/host/command_rules.h"
#include "app/host/control_socket.h"
#include "app/host/plugin_loader.h"
#include "app/host/stop_signal.h"
#include "app/host/unit_scheduler.h"
#include "app/settings/set_point_limits.h"
#include "app/settings/settings_file.h"
#include "app/settings/site_setting.h"
#include "app/settings/units.h"

namespace kv::app {
namespace {

std::vector<UnitSetup> unit_setups(const Settings& settings, const std::vector<UnitChoice>& chosen,
                                   const SiteStores& stores) {
  std::vector<UnitSetup> units;
  // The index ties a unit to its history and its resume point: chosen must have the order in which
  // the stores were built, or a unit would go on from another one's records.
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const UnitChoice& unit = chosen[i];
    UnitSetup setup;
    setup.name = unit.name;
    setup.session.plugin_path = settings.plugin;
    setup.session.line = settings.line();
    setup.session.line.slave = unit.slave;
    setup.session.retries = settings.retries;
    setup.session.settings = unit.settings;
    setup.session.history = HistoryTarget{stores.history->of(i), unit.name, unit.slave};
    setup.session.stop_fd = stop_fd();
    setup.session.catch_plugin_output = true;
    // Without a resume store both fields keep their defaults. With one, the unit gets its point to
    // go on from and the reason why there may be none.
    if (stores.resume) {
      setup.resume_from = stores.resume_from().of(i);
      setup.nothing_to_resume = stores.resume_from().why_none(i);
    }
    units.push_back(std::move(setup));
  }
  return units;
}

// What poll checks of its outputs' values, beside the settings' own.
SettingOptions::Check outputs_check(SiteOutputs& outputs) {
  // The check keeps a reference, so the outputs must live as long as the options that hold it.
  return [&outputs](const Settings& settings) { return outputs.problems(settings); };
}

// What poll does on each signal.
constexpr const char* kSignalsHelp =
    "Signals: SIGINT and SIGTERM stop the run cleanly: the cycle under way is interrupted and the\n"
    "outputs have 0.7 s for their last words. SIGHUP (systemctl reload) reads the settings file\n"
    "again between two rounds, the flags still winning over it: each output whose settings\n"
    "changed is started anew, with no cycle lost and the waiting commands performed after it;\n"
    "the interval, the log and the set-point limits are taken; the line, the units, the\n"
    "plug-in, the history, the control socket and the rounds' count keep their values until a\n"
    "restart, named in a warning. A file that check would refuse, or whose outputs cannot\n"
    "start, is refused with check's lines at warning level and the site runs on as it was.";

// A poller, which reads its settings again on SIGHUP, as daemons do.
class PollCommand : public LineCommand {
  Hangup hangup() const override { return Hangup::reloads; }
  void add_settings(SettingOptions& options) override { add_poll_settings(options, outputs); }
  void add_arguments(CLI::App& command) override { command.footer(kSignalsHelp); }
  int run_with(const Invocation& invocation) override {
    // The file name and the log are captured by value, so that a later reload does not depend on
    // the invocation; the command itself is captured by pointer and has to outlive the run.
    return run_polling(settings, outputs, invocation.out, nullptr, invocation.log,
                       [this, file = invocation.settings_file, log = invocation.log] {
                         return read_again(file, log);
                       });
  }

  // Reads into new Settings and SiteOutputs and leaves the running ones alone. Faults are returned
  // and setup errors are turned into faults, so that a bad file does not end the poller.
  SiteRead read_again(const std::string& file, const Log& log) {
    SiteRead site{std::make_unique<Settings>(), std::make_unique<SiteOutputs>(), {}};
    if (file.empty()) {
      site.faults = {"no settings file to read again: poll was started without --settings"};
      return site;
    }
    SiteOutputs& fresh = *site.outputs;
    try {
      site.faults = read_settings_again(file, *site.settings, fresh.keys(), {outputs_check(fresh)});
    } catch (const SetupError& error) {
      site.faults = {error.what()};
    }
    // check loads the plug-in the file names: a reload too, when it names another.
    if (site.faults.empty() && site.settings->plugin != settings.plugin) {
      try {
        const LoadedPlugin plugin(site.settings->plugin.empty() ? default_plugin_path()
                                                                : site.settings->plugin);
      } catch (const SetupError& error) {
        site.faults = {error.what()};
      }
    }
    if (site.faults.empty()) warn_if_secret_readable(file, fresh.keys(), log);
    return site;
  }

  SiteOutputs outputs;
};

}  // namespace

void add_poll_settings(SettingOptions& options, SiteOutputs& outputs) {
  options.add_serial_settings();
  options.add({"site", "interval", "cycles", "history", "keep-days", "keep-records",
               "keep-rollups-days", "resume", "control", "control-group", "units",
               "set-point-limits"});
  options.add(outputs.keys());
  // site_problem gives at most one problem, while a check returns a list: none becomes an empty
  // list, which counts as no fault.
  options.add_check([](const Settings& settings) {
    const std::optional<std::string> problem = site_problem(settings);
    return problem ? std::vector<std::string>{*problem} : std::vector<std::string>{};
  });
  options.add_check(outputs_check(outputs));
}

std::unique_ptr<Subcommand> poll_subcommand() {
  return std::make_unique<PollCommand>();
}

int run_polling(const Settings& settings, SiteOutputs& outputs, ProgramOutput& out,
                CycleSink* screen, const Log& log, const ReadSettings& read_again) {
  const SiteFacts site{settings, chosen_units(settings), site_name(settings).name};
  // The lines of several units are told apart by their names.
  log.writer().set_name_units(site.units.size() > 1);
  // Whatever hands commands over from another thread (MQTT's "set" messages, the pages) uses
  // this queue.
  CommandQueue commands;
  // The parts get the address of the queue, which is declared before them and so is destroyed
  // after them and after the scheduler.
  RunParts parts = outputs.build({site, out, &commands, log, screen});
  parts.listen();
  UnitScheduler scheduler(settings.plugin, settings.line(),
                          unit_setups(settings, site.units, parts.stores), log, stop_requested);
  // The socket before the line: a poller that cannot take commands does not take the line.
  std::unique_ptr<ControlServer> control;
  // An empty path means that no control socket is wanted. Commands that arrive through it are held
  // to the set-point limits given here.
  if (!settings.control.empty()) {
    control = std::make_unique<ControlServer>(settings.control, settings.control_group);
    scheduler.listen(*control, unit_command_rules(set_point_limits_of(settings)));
  }
  scheduler.take_commands(commands);
  // A line that cannot be opened ends the start here, before parts.start(), so the outputs have
  // not begun to reach their peers.
  if (std::optional<LineError> error = scheduler.shared_line().open_at_start()) {
    throw SetupError(error->text);
  }
  auto reporting = std::make_unique<LineReporting>(settings, scheduler.shared_line(), log);
  for (CycleSink* sink : parts.sinks()) scheduler.add_sink(*sink);
  // Everything opened: the outputs may reach their peers.
  parts.start();
  // A caller that passes no function gets no reload. The shared pointer keeps the lambda copyable,
  // with all copies working on the same SiteReload, which is handed this function's own objects
  // and so must not be used after it returns.
  if (read_again) {
    auto reload = std::make_shared<SiteReload>(
        RunningSite{scheduler, parts, control.get(), reporting, site.units, site.site, out,
                    &commands, log, screen},
        settings, outputs, read_again);
    scheduler.on_reload([reload] { (*reload)(); });
  }

  // Comes before the run, which is told whether anything was resumed; a negative count of cycles
  // runs until stopped.
  const bool resumed = scheduler.resume();
  const int status = scheduler.run(resumed, settings.cycles, settings.interval_duration());
  // The deadline is worked out only once the run has ended, so the outputs get their full time for
  // the last words. The status is already fixed and does not change with how they finish.
  parts.finish_by(outputs_deadline());
  return status;
}

}  // namespace kv::app

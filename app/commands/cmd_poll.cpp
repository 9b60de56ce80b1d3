#include <chrono>
#include <memory>
#include <optional>

#include "app/base/setup_error.h"
#include "app/commands/line_command.h"
#include "app/commands/line_commands.h"
#include "app/commands/line_reporting.h"
#include "app/commands/polling.h"
#include "app/host/command_queue.h"
#include "app/host/command_rules.h"
#include "app/host/control_socket.h"
#include "app/host/stop_signal.h"
#include "app/host/unit_scheduler.h"
#include "app/settings/set_point_limits.h"
#include "app/settings/site_setting.h"
#include "app/settings/units.h"

namespace kv::app {
namespace {

std::vector<UnitSetup> unit_setups(const Settings& settings, const std::vector<UnitChoice>& chosen,
                                   const SiteStores& stores) {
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
    setup.session.history = HistoryTarget{stores.history->of(i), unit.name, unit.slave};
    setup.session.stop_fd = stop_fd();
    setup.session.catch_plugin_output = true;
    if (stores.resume) {
      setup.resume_from = stores.resume_from().of(i);
      setup.nothing_to_resume = stores.resume_from().why_none(i);
    }
    units.push_back(std::move(setup));
  }
  return units;
}

class PollCommand : public LineCommand {
  void add_settings(SettingOptions& options) override { add_poll_settings(options, outputs); }
  int run_with(const Invocation& invocation) override {
    return run_polling(settings, outputs, invocation.out, nullptr, invocation.log);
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
  options.add_check([](const Settings& settings) {
    const std::optional<std::string> problem = site_problem(settings);
    return problem ? std::vector<std::string>{*problem} : std::vector<std::string>{};
  });
  options.add_check([&outputs](const Settings& settings) { return outputs.problems(settings); });
}

std::unique_ptr<Subcommand> poll_subcommand() {
  return std::make_unique<PollCommand>();
}

int run_polling(const Settings& settings, const SiteOutputs& outputs, ProgramOutput& out,
                CycleSink* screen, const Log& log) {
  const SiteFacts site{settings, chosen_units(settings), site_name(settings).name};
  // The lines of several units are told apart by their names.
  log.writer().set_name_units(site.units.size() > 1);
  // Whatever hands commands over from another thread (MQTT's "set" messages, the pages) uses
  // this queue.
  CommandQueue commands;
  RunParts parts = outputs.build({site, out, &commands, log, screen});
  parts.listen();
  UnitScheduler scheduler(settings.plugin, settings.line(),
                          unit_setups(settings, site.units, parts.stores), log, stop_requested);
  // The socket before the line: a poller that cannot take commands does not take the line.
  std::unique_ptr<ControlServer> control;
  if (!settings.control.empty()) {
    control = std::make_unique<ControlServer>(settings.control, settings.control_group);
    scheduler.listen(*control, unit_command_rules(set_point_limits_of(settings)));
  }
  scheduler.take_commands(commands);
  if (std::optional<LineError> error = scheduler.shared_line().open_at_start()) {
    throw SetupError(error->text);
  }
  const LineReporting reporting(settings, scheduler.shared_line(), log);
  for (CycleSink* sink : parts.sinks()) scheduler.add_sink(*sink);
  // Everything opened: the outputs may reach their peers.
  parts.start();

  const bool resumed = scheduler.resume();
  const int status = scheduler.run(resumed, settings.cycles, settings.interval_duration());
  parts.finish_by(outputs_deadline());
  return status;
}

}  // namespace kv::app

#include <chrono>
#include <memory>
#include <optional>

#include "app/cli/subcommands.h"
#include "app/cli/units.h"
#include "app/host/control_socket.h"
#include "app/host/setup_error.h"
#include "app/host/stop_signal.h"
#include "app/host/unit_scheduler.h"
#include "app/sinks/ndjson_printer.h"
#include "app/sinks/view_printer.h"

namespace kv::app {
namespace {

// A line with several units keeps each unit's records in a folder of its own.
std::string unit_directory(const std::string& directory, const UnitChoice& unit, bool several) {
  if (directory.empty() || !several) return directory;
  return directory + "/" + unit.name;
}

std::vector<UnitSetup> unit_setups(const Settings& settings,
                                   const std::vector<UnitChoice>& chosen) {
  const bool several = chosen.size() > 1;
  std::vector<UnitSetup> units;
  for (const UnitChoice& unit : chosen) {
    UnitSetup setup;
    setup.name = unit.name;
    setup.session.plugin_path = settings.plugin;
    setup.session.line = settings.line();
    setup.session.line.slave = unit.slave;
    setup.session.retries = settings.retries;
    setup.session.settings = unit.settings;
    setup.session.history_directory = unit_directory(settings.history, unit, several);
    setup.session.stop_fd = stop_fd();
    setup.resume_directory = unit_directory(settings.resume, unit, several);
    units.push_back(std::move(setup));
  }
  return units;
}

}  // namespace

int run_poll(const Settings& settings, ProgramOutput& out) {
  const std::vector<UnitChoice> chosen = chosen_units(settings);
  const bool several = chosen.size() > 1;
  UnitScheduler scheduler(settings.plugin, settings.line(), unit_setups(settings, chosen), several,
                          stop_requested);
  // The socket first: a poller that cannot take commands does not take the line either.
  std::unique_ptr<ControlServer> control;
  if (!settings.control.empty()) {
    control = std::make_unique<ControlServer>(settings.control);
    scheduler.listen(*control);
  }
  if (std::optional<LineError> error = scheduler.open_line()) throw SetupError(error->text);

  // One unit prints its views as it always has; several are told apart by the tagged form.
  std::unique_ptr<CycleSink> printer;
  if (several || settings.format == "ndjson") {
    printer = std::make_unique<NdjsonPrinter>(out);
  } else {
    printer = std::make_unique<ViewPrinter>(out, settings.pretty);
  }
  scheduler.add_sink(*printer);

  const bool resumed = scheduler.resume();
  const auto interval = std::chrono::milliseconds(static_cast<long long>(settings.interval * 1000));
  return scheduler.run(resumed, settings.cycles, interval);
}

}  // namespace kv::app

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

#include "app/cli/line_reporting.h"
#include "app/cli/subcommands.h"
#include "app/cli/units.h"
#include "app/host/control_socket.h"
#include "app/host/setup_error.h"
#include "app/host/stop_signal.h"
#include "app/host/unit_scheduler.h"
#include "app/sinks/ndjson_printer.h"
#include "app/sinks/view_printer.h"
#include "app/store/record_store.h"

namespace kv::app {
namespace {

bool is_directory(const std::string& path) {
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
  UnitStores(const std::string& path, StoreAccess access, const Retention& retention,
             const std::vector<UnitChoice>& units)
      : of_unit(units.size(), nullptr), missing(units.size()) {
    if (path.empty()) return;
    if (units.size() == 1 || names_database(path)) {
      owned.push_back(open_store(path, access, retention));
      std::fill(of_unit.begin(), of_unit.end(), owned.back().get());
      return;
    }
    const bool resuming = access == StoreAccess::resume;
    if (resuming && !is_directory(path)) throw SetupError("no resume directory " + path);
    for (std::size_t i = 0; i < units.size(); ++i) {
      const std::string folder = path + "/" + units[i].name;
      if (resuming && !is_directory(folder)) {
        missing[i] = "no directory " + folder;  // a unit new to the site starts afresh
        continue;
      }
      owned.push_back(open_store(folder, access, retention));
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

}  // namespace

int run_poll(const Settings& settings, ProgramOutput& out) {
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
  const UnitStores history(settings.history, StoreAccess::store, retention, chosen);
  // Resuming from the history being written takes its own stores, not a second opening.
  const bool own_resume = !settings.resume.empty() && settings.resume != settings.history;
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
  if (std::optional<LineError> error = scheduler.open_line()) throw SetupError(error->text);
  const LineReporting reporting(settings, scheduler.shared_line());
  // The per-cycle lines on standard error: local time first; errors even when quiet.
  scheduler.log_to([quiet = settings.quiet](const std::string& text, bool error) {
    if (error || !quiet) std::cerr << local_time_text() << " " << text << std::endl;
  });
  scheduler.add_sink(display);

  const bool resumed = scheduler.resume();
  const auto interval = std::chrono::milliseconds(static_cast<long long>(settings.interval * 1000));
  return scheduler.run(resumed, settings.cycles, interval);
}

}  // namespace kv::app

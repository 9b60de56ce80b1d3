#include "app/host/unit_scheduler.h"

#include <poll.h>

#include <cstdio>
#include <iostream>

#include "app/base/setup_error.h"
#include "app/host/control_protocol.h"
#include "app/host/stop_signal.h"
#include "smd/sp_modbus.h"

namespace kv::app {

struct UnitScheduler::Unit {
  Unit(const UnitSetup& setup, ModbusLine& line, const LoadedPlugin& plugin,
       std::function<bool()> stop)
      : name(setup.name),
        slave(setup.session.line.slave),
        resume_from(setup.resume_from),
        nothing_to_resume(setup.nothing_to_resume),
        session(setup.session, line, plugin, std::move(stop)) {}

  std::string name;
  int slave;
  RecordStore* resume_from;
  std::string nothing_to_resume;
  HostSession session;
  int failed_in_a_row = 0;
  bool offline = false;
  int rounds_skipped = 0;  // while offline
  int completed = 0;
  int abandoned = 0;
  int failed = 0;
};

namespace {

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// ", 48 exchanges, 2 retried": what the line did during one cycle.
std::string exchanges_text(const LineStatistics& before, const LineStatistics& after) {
  return ", " + std::to_string(after.exchanges - before.exchanges) + " exchanges, " +
         std::to_string(after.retried - before.retried) + " retried";
}

// ", not stored" when the history could not keep the record just handed to it.
std::string stored_text(const HostSession& session) {
  const KvHostServices& services = session.services();
  return services.has_history() && !services.history_report().latest_stored() ? ", not stored" : "";
}

}  // namespace

UnitScheduler::UnitScheduler(const std::string& plugin_path, const LineSettings& line_settings,
                             const std::vector<UnitSetup>& setups, bool name_each,
                             std::function<bool()> stop)
    : plugin(plugin_path.empty() ? default_plugin_path() : plugin_path),
      line(line_settings),
      name_units(name_each),
      stop_requested(std::move(stop)) {
  for (const UnitSetup& setup : setups) {
    auto unit = std::make_unique<Unit>(setup, line, plugin, stop_requested);
    const Unit* self = unit.get();
    unit->session.host_loop().set_interruption([this, self] { return between_exchanges(self); });
    store_rounds.add(setup.session.history.store, unit->name,
                     unit->session.services().history_report());
    units.push_back(std::move(unit));
  }
}

UnitScheduler::~UnitScheduler() = default;

void UnitScheduler::say(const std::string& text, bool error) const {
  if (log) {
    log(text, error);
  } else {
    std::cerr << text << std::endl;
  }
}

std::string UnitScheduler::label(const Unit& unit, int round) const {
  const std::string cycle = "cycle " + std::to_string(round);
  return name_units ? unit.name + ": " + cycle : cycle;
}

bool UnitScheduler::publish(Unit& unit) {
  const std::optional<std::string> text = unit.session.view_text();
  if (!text) {
    std::cerr << "kvhost: " << (name_units ? unit.name + ": " : "") << "the device gave no view"
              << std::endl;
    return true;
  }
  const CompletedCycle cycle{unit.name, unit.slave, std::chrono::system_clock::now(),
                             unit.session.services().latest_record(), *text};
  for (CycleSink* sink : sinks) {
    if (!sink->cycle_completed(cycle)) return false;
  }
  return true;
}

void UnitScheduler::set_online(Unit& unit, bool online) {
  if (unit.offline == !online) return;
  unit.offline = !online;
  unit.rounds_skipped = 0;
  const std::string who = "unit " + unit.name + " (slave " + std::to_string(unit.slave) + ")";
  if (online) {
    std::cerr << "kvhost: " << who << " answers again" << std::endl;
  } else {
    std::cerr << "kvhost: " << who << " is offline after " << kOfflineAfterFailures
              << " failed rounds; polled every " << kOfflinePollEvery << "th round until it answers"
              << std::endl;
  }
  for (CycleSink* sink : sinks) sink->unit_availability(unit.name, online);
}

bool UnitScheduler::resume() {
  for (const std::unique_ptr<Unit>& unit : units) {
    const std::string who = name_units ? unit->name + ": " : "";
    if (unit->resume_from == nullptr) {
      if (!unit->nothing_to_resume.empty()) {
        std::cerr << "kvhost: " << who << "nothing to resume: " << unit->nothing_to_resume
                  << std::endl;
      }
      continue;
    }
    std::string error;
    const std::optional<NewestRecord> stored = unit->resume_from->newest(unit->name, error);
    if (!stored) {
      std::cerr << "kvhost: " << who << "nothing to resume: " << error << std::endl;
      continue;
    }
    for (const std::string& reason : stored->skipped) {
      std::cerr << "kvhost: " << who << "skipped " << reason << std::endl;
    }
    if (!unit->session.load_from_cache(stored->bytes)) {
      std::cerr << "kvhost: " << who << "the device did not take " << stored->source << " ("
                << stored->bytes.size() << " bytes)" << std::endl;
      continue;
    }
    say(who + "resumed from " + stored->source + stored_text(unit->session));
    if (!publish(*unit)) return false;
  }
  return true;
}

bool UnitScheduler::polled_last(const Unit& unit) const {
  bool after = false;
  for (const std::unique_ptr<Unit>& other : units) {
    if (after && !(other->offline && other->rounds_skipped + 1 < kOfflinePollEvery)) return false;
    after = after || other.get() == &unit;
  }
  return true;
}

bool UnitScheduler::poll(Unit& unit, int round) {
  const LineStatistics before = line.statistics();
  const CycleReport report = unit.session.poll_cycle();
  // The round's records are committed before its last cycle is told.
  if (polled_last(unit)) store_rounds.end();
  const LineStatistics& after = line.statistics();
  const std::string name = label(unit, round);
  const std::string exchanges = exchanges_text(before, after);
  CycleResult result = CycleResult::failed;
  if (report.completed) {
    result = CycleResult::completed;
    ++unit.completed;
    unit.failed_in_a_row = 0;
    say(name + " completed in " + seconds_text(report.seconds) + exchanges +
        stored_text(unit.session));
    if (!publish(unit)) return false;
    set_online(unit, true);
  } else if (report.run.status == RunOutcome::Status::stopped) {
    result = CycleResult::interrupted;
    say(name + " interrupted" + exchanges);
  } else if (report.run.status == RunOutcome::Status::abandoned) {
    result = CycleResult::interrupted;
    ++unit.abandoned;
    say(name + " abandoned for a command" + exchanges);
  } else {
    ++unit.failed;
    ++unit.failed_in_a_row;
    const std::string reason = report.run.status == RunOutcome::Status::failed
                                   ? "at " + describe(report.run.failure)
                                   : "at step " + std::to_string(unit.session.device().step) +
                                         ": the device ended the cycle without publishing it";
    say(name + " failed " + reason + exchanges, true);  // an error: shown even when quiet
    if (unit.failed_in_a_row >= kOfflineAfterFailures) set_online(unit, false);
  }
  const CycleEnd end{unit.name, unit.slave, result, report.seconds, after};
  for (CycleSink* sink : sinks) sink->cycle_ended(end);
  return true;
}

int UnitScheduler::run(bool resumed, int rounds, std::chrono::milliseconds interval) {
  // An output that is gone ends the run; what became of the records is said all the same.
  bool output_gone = !resumed;
  bool stopped = false;
  for (int round = 1; !output_gone && !stopped && (rounds < 0 || round <= rounds); ++round) {
    if (stop_requested && stop_requested()) break;
    const auto start = std::chrono::steady_clock::now();
    store_rounds.begin();
    for (const std::unique_ptr<Unit>& unit : units) {
      if (stop_requested && stop_requested()) {
        stopped = true;
        break;
      }
      if (unit->offline && ++unit->rounds_skipped < kOfflinePollEvery) continue;
      unit->rounds_skipped = 0;
      if (!poll(*unit, round)) {
        output_gone = true;
        break;
      }
    }
    store_rounds.end();
    for (CycleSink* sink : sinks) sink->round_ended();
    if (output_gone || stopped || round == rounds) break;
    if (!wait_until(start + interval)) break;
  }
  // A stop asked for is a clean end, whatever number of rounds was asked for.
  const bool stop_asked = stop_requested && stop_requested();
  bool all_well = !output_gone;
  for (const std::unique_ptr<Unit>& unit : units) {
    const bool all_asked_for =
        rounds < 0 || stop_asked || unit->completed + unit->abandoned == rounds;
    StoreReport& history = unit->session.services().history_report();
    history.finish();
    all_well = all_well && unit->failed == 0 && all_asked_for && history.all_stored();
  }
  return all_well ? 0 : 1;
}

bool UnitScheduler::between_exchanges(const Unit* driving) {
  if ((control == nullptr && queued == nullptr) || serving) return false;
  serving = true;
  commanded = nullptr;
  if (control != nullptr) {
    control->serve([this](const std::string& request) { return handle_request(request); });
  }
  perform_queued();
  serving = false;
  return driving != nullptr && commanded == driving;
}

std::string UnitScheduler::handle_request(const std::string& text) {
  std::string error;
  const std::optional<ControlRequest> request = parse_request(text, error);
  if (!request) return answer_line({std::nullopt, error});
  for (const std::unique_ptr<Unit>& unit : units) {
    if (unit->slave != request->slave) continue;
    const CommandReport report = unit->session.command(request->code, request->input);
    commanded = unit.get();
    const std::string who = name_units ? unit->name + ": " : "";
    say(who + "command " + std::to_string(request->code) + " through " + control->path() + ": " +
        outcome_text(report.outcome) +
        (report.run.status == RunOutcome::Status::failed ? " (" + describe(report.run.failure) + ")"
                                                         : std::string()));
    return answer_line({report.outcome, ""});
  }
  return answer_line(
      {std::nullopt, "no unit with slave address " + std::to_string(request->slave)});
}

void UnitScheduler::perform_queued() {
  if (queued == nullptr) return;
  while (std::optional<CommandQueue::Pending> pending = queued->take()) {
    Unit* target = nullptr;
    for (const std::unique_ptr<Unit>& unit : units) {
      if (unit->name == pending->unit) target = unit.get();
    }
    if (target == nullptr) {
      pending->done(outcome_text(CommandOutcome::rejected));
      continue;
    }
    const ActionCommand command = command_of(pending->action);
    const CommandReport report = target->session.command(command.code, command.input);
    commanded = target;
    const std::string who = name_units ? target->name + ": " : "";
    say(who + "command " + std::to_string(command.code) + " over " + queued->origin() + ": " +
        outcome_text(report.outcome) +
        (report.run.status == RunOutcome::Status::failed ? " (" + describe(report.run.failure) + ")"
                                                         : std::string()));
    pending->done(outcome_text(report.outcome));
  }
}

bool UnitScheduler::wait_until(std::chrono::steady_clock::time_point until) {
  if (control == nullptr && queued == nullptr) {
    const auto left = until - std::chrono::steady_clock::now();
    return left <= left.zero() ||
           wait_unless_stopped(std::chrono::duration_cast<std::chrono::milliseconds>(left));
  }
  for (;;) {
    if (stop_requested && stop_requested()) return false;
    between_exchanges(nullptr);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    std::vector<pollfd> descriptors;
    if (stop_fd() >= 0) descriptors.push_back({stop_fd(), POLLIN, 0});
    if (control != nullptr) control->add_descriptors(descriptors);
    // A client that sends nothing is looked at again when its time is up; queued commands
    // come without a descriptor, so they are looked for often.
    const long long slice = queued != nullptr ? 50 : 1000;
    const int wait_ms = static_cast<int>(std::min<long long>(left.count(), slice));
    ::poll(descriptors.data(), descriptors.size(), wait_ms);
  }
}

}  // namespace kv::app

/*
 * Polls the units of a site one after another over one shared line, round after round, and fits
 * commands in between. run() waits for each mark of the grid, poll() drives one unit's cycle and
 * tells the sinks how it ended, and commands are performed on the same thread, either while
 * waiting for a round or when a running cycle yields. resume() belongs before run(), which takes
 * its result and polls nothing when it is false. A sink that refuses a cycle ends the run, while a
 * failing unit only counts against itself and is polled less often once offline.
 */
#include "app/host/unit_scheduler.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>

#include "app/base/setup_error.h"
#include "app/host/control_protocol.h"
#include "app/host/round_grid.h"
#include "app/host/stop_signal.h"
#include "app/host/unit_commands.h"
#include "smd/sp_modbus.h"

namespace kv::app {
namespace {

// A unit's session speaks about its unit.
SessionSetup speaking_to(SessionSetup setup, const Log& log) {
  // The setup came by value, so the caller's own settings keep their log.
  setup.log = log;
  return setup;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// ", 48 exchanges, 2 retried": what the line did during one cycle.
std::string exchanges_text(const LineStatistics& before, const LineStatistics& after) {
  // Both statistics are running totals, so a cycle's share is the difference: 100 exchanges before
  // and 148 after are 48.
  return ", " + std::to_string(after.exchanges - before.exchanges) + " exchanges, " +
         std::to_string(after.retried - before.retried) + " retried";
}

}  // namespace

struct UnitScheduler::Unit {
  Unit(const UnitSetup& setup, ModbusLine& line, const LoadedPlugin& plugin, const Log& site_log,
       std::function<bool()> stop)
      : name(setup.name),
        slave(setup.session.line.slave),
        log(site_log.about(setup.name)),
        resume_from(setup.resume_from),
        nothing_to_resume(setup.nothing_to_resume),
        session(speaking_to(setup.session, log), line, plugin, std::move(stop)) {}

  // The declaration order counts: members are initialized in it, and the session is built with the
  // log above it.
  std::string name;
  int slave;
  Log log;  // about the unit
  RecordStore* resume_from;
  std::string nothing_to_resume;
  HostSession session;
  int failed_in_a_row = 0;
  bool offline = false;
  int rounds_skipped = 0;  // while offline
  int completed = 0;
  int completed_in = 0;  // the round of its latest completed cycle
  int abandoned_in = 0;  // the round in which a command last abandoned its cycle
  int failed = 0;
};

namespace {

// ", not stored" when the history could not keep the record just handed to it.
std::string stored_text(const HostSession& session) {
  // Speaks of the latest record only, so it tells something about a cycle just when asked after
  // that cycle completed.
  const KvHostServices& services = session.services();
  return services.has_history() && !services.history_report().latest_stored() ? ", not stored" : "";
}

}  // namespace

UnitScheduler::UnitScheduler(const std::string& plugin_path, const LineSettings& line_settings,
                             const std::vector<UnitSetup>& setups, const Log& site_log,
                             std::function<bool()> stop)
    : plugin(plugin_path.empty() ? default_plugin_path() : plugin_path),
      line(line_settings),
      log(site_log),
      stop_requested(std::move(stop)) {
  line.log_to(log);
  for (const UnitSetup& setup : setups) {
    auto unit = std::make_unique<Unit>(setup, line, plugin, log, stop_requested);
    store_rounds.add(setup.session.history.store, unit->name,
                     unit->session.services().history_report());
    // Comes last, as the pointer is empty once moved. The Unit itself stays where it is on the
    // heap when the vector grows, so pointers to it remain good.
    units.push_back(std::move(unit));
  }
}

// Defined here because destroying the units needs the complete Unit, which is declared in this
// file.
UnitScheduler::~UnitScheduler() = default;

// Hands the unit's current view and latest record to the sinks in order. False means that a sink
// refused the cycle, and the sinks after it are then not told of it. A device without a view is
// only logged and returns true, so that one unit does not end the run for the others.
bool UnitScheduler::publish(Unit& unit) {
  const std::optional<std::string> text = unit.session.view_text();
  if (!text) {
    unit.log.error("the device gave no view");
    return true;
  }
  const CompletedCycle cycle{unit.name,
                             unit.slave,
                             std::chrono::system_clock::now(),
                             round_time,
                             unit.session.services().latest_record(),
                             *text};
  for (CycleSink* sink : sinks) {
    if (!sink->cycle_completed(cycle)) return false;
  }
  return true;
}

// Acts on a change only: a unit that is online and answers again gives false == false in the first
// line and returns, so neither the log nor the sinks hear the same state twice.
void UnitScheduler::set_online(Unit& unit, bool online) {
  if (unit.offline == !online) return;
  unit.offline = !online;
  unit.rounds_skipped = 0;
  const std::string who = "unit " + unit.name + " (slave " + std::to_string(unit.slave) + ")";
  // Both ends of an outage are warnings: shown when quiet.
  if (online) {
    unit.log.warning(who + " answers again");
  } else {
    unit.log.warning(who + " is offline after " + std::to_string(kOfflineAfterFailures) +
                     " failed rounds; polled every " + std::to_string(kOfflinePollEvery) +
                     "th round until it answers");
  }
  for (CycleSink* sink : sinks) sink->unit_availability(unit.name, online);
}

// Loads each unit's newest stored record into its device and publishes it as if a cycle had
// completed. A unit with nothing to load, or whose device refuses the record, is logged and passed
// over; false comes only from a sink that refused.
bool UnitScheduler::resume() {
  // A record resumed before the first round is told at the time it is handed on.
  round_time = std::chrono::system_clock::now();
  for (const std::unique_ptr<Unit>& unit : units) {
    const Log& said = unit->log;
    if (unit->resume_from == nullptr) {
      if (!unit->nothing_to_resume.empty()) {
        said.warning("nothing to resume: " + unit->nothing_to_resume);
      }
      continue;
    }
    std::string error;
    const std::optional<NewestRecord> stored = unit->resume_from->newest(unit->name, error);
    if (!stored) {
      said.warning("nothing to resume: " + error);
      continue;
    }
    for (const std::string& reason : stored->skipped) said.warning("skipped " + reason);
    if (!unit->session.load_from_cache(stored->bytes)) {
      said.error("the device did not take " + stored->source + " (" +
                 std::to_string(stored->bytes.size()) + " bytes)");
      continue;
    }
    said.info("resumed from " + stored->source + stored_text(unit->session));
    if (!publish(*unit)) return false;
  }
  return true;
}

// Tells whether no unit after this one will be polled in this round. An offline unit counts as
// skipped by the same rule as in run(); the + 1 stands for the increment that run() has yet to
// make when it reaches that unit.
bool UnitScheduler::polled_last(const Unit& unit) const {
  bool after = false;
  for (const std::unique_ptr<Unit>& other : units) {
    if (after && !(other->offline && other->rounds_skipped + 1 < kOfflinePollEvery)) return false;
    after = after || other.get() == &unit;
  }
  return true;
}

// Runs one cycle to its end, letting waiting commands in when it yields. Commands for other units
// are performed and the same cycle goes on, since start_cycle() is not called again; a command for
// this unit gives the cycle up, even if the command itself failed. Once that has happened in a
// round, the cycle is told that nothing is waiting, so it does not yield to commands a second
// time.
CycleReport UnitScheduler::cycle_of(Unit& unit, int round) {
  const bool may_abandon = unit.abandoned_in != round;
  unit.session.start_cycle();
  for (;;) {
    CycleReport report =
        unit.session.run_cycle([this, may_abandon] { return may_abandon && commands_waiting(); });
    if (report.run.status != RunOutcome::Status::yielded) return report;
    if (perform_waiting(&unit)) {
      unit.abandoned_in = round;
      report.run.status = RunOutcome::Status::abandoned;
      return report;
    }
  }
}

// Polls one unit and reports the result to the round's report, the log and the sinks. It returns
// false only when a sink refuses the completed cycle, and then returns at once, without
// cycle_ended() for it. A cycle that failed or was stopped still returns true.
bool UnitScheduler::poll(Unit& unit, int round) {
  // Set before the cycle runs, so that its record is kept under the round's time and not the
  // moment it was finished.
  unit.session.services().store_at(round_time);
  LineStatistics before = line.statistics();
  CycleReport report = cycle_of(unit, round);
  // A command abandons a unit's cycle once in a round at most: the unit then polls again, and
  // every further command waits for the end of that cycle.
  if (report.run.status == RunOutcome::Status::abandoned) {
    const LineStatistics& abandoned_at = line.statistics();
    unit.log.write(cycle_level(LogLevel::info),
                   "cycle " + std::to_string(round) + " abandoned for a command" +
                       exchanges_text(before, abandoned_at) + "; polled again");
    const CycleEnd end{unit.name, unit.slave, CycleResult::interrupted, report.seconds,
                       abandoned_at};
    // The abandoned attempt is told as a cycle of its own, so the sinks hear two ends for this
    // unit in the round.
    for (CycleSink* sink : sinks) sink->cycle_ended(end);
    // The second attempt counts its exchanges from here; otherwise those of the abandoned one
    // would be counted twice.
    before = abandoned_at;
    report = cycle_of(unit, round);
  }
  // The round's records are committed before its last cycle is told.
  if (polled_last(unit)) store_rounds.end();
  const LineStatistics& after = line.statistics();
  const std::string name = "cycle " + std::to_string(round);
  const std::string exchanges = exchanges_text(before, after);
  CycleResult result = CycleResult::failed;
  if (report.completed) {
    result = CycleResult::completed;
    ++unit.completed;
    unit.completed_in = round;
    // One completed cycle clears the run of failures, so that only failures in unbroken succession
    // take a unit offline.
    unit.failed_in_a_row = 0;
    round_report.completed();
    unit.log.write(cycle_level(LogLevel::info), name + " completed in " +
                                                    seconds_text(report.seconds) + exchanges +
                                                    stored_text(unit.session));
    if (!publish(unit)) return false;
    set_online(unit, true);
  } else if (report.run.status == RunOutcome::Status::stopped) {
    // A stop says nothing about the unit, so neither its failures nor its online state change.
    result = CycleResult::interrupted;
    round_report.missed(unit.name, "stopped", false);
    unit.log.write(cycle_level(LogLevel::info), name + " interrupted" + exchanges);
  } else {
    ++unit.failed;
    ++unit.failed_in_a_row;
    // Two ways lead here: an exchange failed, which the report describes, or the run ended without
    // a completed cycle, for which the device's step is the only clue.
    const std::string reason = report.run.status == RunOutcome::Status::failed
                                   ? "at " + describe(report.run.failure)
                                   : "at step " + std::to_string(unit.session.device().step) +
                                         ": the device ended the cycle without publishing it";
    round_report.missed(unit.name,
                        report.run.status == RunOutcome::Status::failed
                            ? fault_word(report.run.failure.error.fault)
                            : "not published",
                        true);
    unit.log.write(cycle_level(LogLevel::error), name + " failed " + reason + exchanges);
    // The count keeps growing while the unit is offline, so every further failure comes here too;
    // set_online() ignores it.
    if (unit.failed_in_a_row >= kOfflineAfterFailures) set_online(unit, false);
  }
  const KvHostServices& services = unit.session.services();
  // The history is asked only after a completed cycle: otherwise its latest record would be that
  // of an earlier one.
  const Storing storing = result != CycleResult::completed || !services.has_history()
                              ? Storing::no_history
                          : services.history_report().latest_stored() ? Storing::stored
                                                                      : Storing::not_stored;
  const CycleEnd end{unit.name, unit.slave, result, report.seconds, after, storing};
  for (CycleSink* sink : sinks) sink->cycle_ended(end);
  return true;
}

// Replaces the sinks. One that was not in use before is told which units are offline, since it
// missed that change; those kept on are not told again. Online units are not mentioned.
void UnitScheduler::use_sinks(const std::vector<CycleSink*>& chosen) {
  for (CycleSink* sink : chosen) {
    if (std::find(sinks.begin(), sinks.end(), sink) != sinks.end()) continue;
    for (const std::unique_ptr<Unit>& unit : units) {
      if (unit->offline) sink->unit_availability(unit->name, false);
    }
  }
  sinks = chosen;
}

// Runs the given number of rounds: none for 0, without end for a negative number. Returns the exit
// status, 0 or 1. The histories are finished and judged on every way out, including a failed
// resume.
int UnitScheduler::run(bool resumed, int rounds, std::chrono::milliseconds round_interval) {
  // An output that is gone ends the run; what became of the records is said all the same.
  bool output_gone = !resumed;
  bool stopped = false;
  interval = round_interval;
  RoundGrid grid(interval);
  if (!output_gone && rounds != 0 &&
      wait_until(grid.first_due(std::chrono::steady_clock::now(),
                                std::chrono::system_clock::now())) == Wait::stopped) {
    stopped = true;
  }
  for (int round = 1; !output_gone && !stopped && (rounds < 0 || round <= rounds); ++round) {
    if (stop_requested && stop_requested()) break;
    // Taken once for the round, so all its units share one time however long the polling takes.
    round_time = grid.start(std::chrono::steady_clock::now(), std::chrono::system_clock::now());
    round_report.begin(round);
    store_rounds.begin();
    for (const std::unique_ptr<Unit>& unit : units) {
      if (stop_requested && stop_requested()) {
        stopped = true;
        break;
      }
      // The count goes up only for an offline unit. Were kOfflinePollEvery 3, the unit would be
      // skipped at 1 and 2 and polled at 3, where the count starts again from 0.
      if (unit->offline && ++unit->rounds_skipped < kOfflinePollEvery) {
        round_report.missed(unit->name, "offline", false);
        continue;
      }
      unit->rounds_skipped = 0;
      if (!poll(*unit, round)) {
        output_gone = true;
        break;
      }
    }
    // Needed although poll() may have ended the store round already: a stop, a refusing sink or a
    // round whose units were all skipped never gets that far.
    store_rounds.end();
    for (CycleSink* sink : sinks) sink->round_ended();
    for (const std::unique_ptr<Unit>& unit : units) {
      // Without the round check, a unit that failed or was skipped would be named for the record
      // of an earlier round.
      if (unit->completed_in == round && !stored_text(unit->session).empty()) {
        round_report.not_stored(unit->name);
      }
    }
    // With a single unit, its own cycle line already says as much.
    if (units.size() > 1) round_report.say(log, units.size());
    if (output_gone || stopped || round == rounds) break;
    if (!wait_for_round(grid)) break;
  }
  // A stop asked for is a clean end, whatever number of rounds was asked for.
  const bool stop_asked = stop_requested && stop_requested();
  // A stop is a success whatever the units did; what could not be stored or shown is not.
  bool all_well = !output_gone;
  for (const std::unique_ptr<Unit>& unit : units) {
    const bool all_asked_for = rounds < 0 || unit->completed == rounds;
    StoreReport& history = unit->session.services().history_report();
    // A statement of its own, outside the condition below, so that it runs for every unit even
    // after one has spoiled the result.
    history.finish();
    all_well =
        all_well && (stop_asked || (unit->failed == 0 && all_asked_for)) && history.all_stored();
  }
  return all_well ? 0 : 1;
}

// Only looks and takes nothing, as a running cycle asks it to decide whether to yield;
// perform_waiting() does the taking.
bool UnitScheduler::commands_waiting() const {
  return (queued != nullptr && queued->waiting()) || (control != nullptr && control->has_request());
}

// Performs what waits on the control socket, then what waits in the queue. The result tells
// whether any of it went to `driving`, the unit whose cycle has yielded; between rounds that is
// null and the result is false.
bool UnitScheduler::perform_waiting(const Unit* driving) {
  bool to_driving = false;
  if (control != nullptr) {
    const std::string origin = "through " + control->path();
    control->serve([&](const std::string& text) {
      std::string error;
      const std::optional<ControlRequest> request = parse_request(text, control_rules, error);
      if (!request) return answer_line({std::nullopt, error});
      CommandAnswer answer;
      // take() calls the callback before it returns, so the answer is filled in by the time it is
      // written.
      const Unit* unit = take(request->unit, request->slave, request->command, origin,
                              [&answer](const CommandAnswer& done) { answer = done; });
      to_driving = to_driving || (unit != nullptr && unit == driving);
      return answer_line(answer);
    });
  }
  if (queued != nullptr) {
    // Those that wait now, not those that come meanwhile: a flood never holds the poller here.
    for (std::size_t taken = 0; taken < CommandQueue::kCapacity; ++taken) {
      if (stop_requested && stop_requested()) break;
      std::optional<CommandQueue::Pending> pending = queued->take();
      if (!pending) break;
      // The 0 matters only for an empty name, as take() compares slave addresses in that case
      // alone.
      const Unit* unit = take(pending->unit, 0, pending->command, pending->origin, pending->done);
      to_driving = to_driving || (unit != nullptr && unit == driving);
    }
  }
  return to_driving;
}

// Finds the unit by name, or by slave address when the name is empty, and performs the command on
// it. The first match wins. The unit is returned whatever the outcome; null means that there was
// no such unit, and `done` then gets the reason in place of an outcome.
const UnitScheduler::Unit* UnitScheduler::take(const std::string& name, int slave,
                                               const UnitCommand& command,
                                               const std::string& origin, const CommandDone& done) {
  for (const std::unique_ptr<Unit>& unit : units) {
    if (name.empty() ? unit->slave != slave : unit->name != name) continue;
    const CommandReport report = perform(*unit, command, origin);
    if (done) done({report.outcome, ""});
    return unit.get();
  }
  if (done) {
    done({std::nullopt, name.empty() ? "no unit with slave address " + std::to_string(slave)
                                     : "no unit named " + name});
  }
  return nullptr;
}

CommandReport UnitScheduler::perform(Unit& unit, const UnitCommand& command,
                                     const std::string& origin) {
  const DeviceCall call = device_call(command);
  const CommandReport report = unit.session.command(call.code, call.input);
  // Here the outcome is unknown, so it is logged as a warning and not as an answer.
  if (report.run.status == RunOutcome::Status::stopped) {
    unit.log.warning(abandoned_text(call.code, command) + " (" + origin + ")");
    return report;
  }
  const std::string failure = report.run.status == RunOutcome::Status::failed
                                  ? "; " + describe(report.run.failure)
                                  : std::string();
  unit.log.info("command " + std::to_string(call.code) + " " + origin + ": " +
                outcome_text(report.outcome) + " (" + command_text(command) + failure + ")");
  return report;
}

// Waits for the next mark, performing commands and at most one reload meanwhile; false when a stop
// ends the wait. A second reload request is left pending and is taken in the wait after the next
// round.
bool UnitScheduler::wait_for_round(RoundGrid& grid) {
  // One reload between two rounds at most: SIGHUPs that keep coming never hold the rounds up.
  for (bool reloaded = false;;) {
    switch (wait_until(grid.next_due(), !reloaded)) {
      case Wait::due:
        return true;
      case Wait::stopped:
        return false;
      case Wait::reload:
        reload();
        reloaded = true;
        // The member is read after reload(), which may have changed it. The loop then asks for the
        // due time anew: going from 10 s to 5 s makes the round due 5 s after the last mark.
        grid.change_interval(interval);
        break;
    }
  }
}

UnitScheduler::Wait UnitScheduler::wait_until(std::chrono::steady_clock::time_point until,
                                              bool may_reload) {
  // Without a reload function a request is not taken, so it is not used up for nothing.
  may_reload = may_reload && reload;
  // With nothing but the time and a stop to watch, one plain wait will do. A rest below a
  // millisecond is cut to 0, so the wait can end slightly early; RoundGrid::start() allows for
  // that.
  if (control == nullptr && queued == nullptr && !may_reload) {
    const auto left = until - std::chrono::steady_clock::now();
    return left <= left.zero() ||
                   wait_unless_stopped(std::chrono::duration_cast<std::chrono::milliseconds>(left))
               ? Wait::due
               : Wait::stopped;
  }
  for (;;) {
    // The order sets the priority: a stop comes before a reload, and both before commands.
    // Commands are served at least once, even when the round is already due.
    if (stop_requested && stop_requested()) return Wait::stopped;
    if (may_reload && take_reload()) return Wait::reload;
    perform_waiting(nullptr);
    // Worked out after the commands, which may have used up part or all of the time.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Wait::due;
    // Built afresh on each pass, as the control socket's clients can change. What poll() finds is
    // not looked at: waking is enough, and the loop checks every source again.
    std::vector<pollfd> descriptors;
    if (stop_fd() >= 0) descriptors.push_back({stop_fd(), POLLIN, 0});
    if (may_reload && reload_fd() >= 0) descriptors.push_back({reload_fd(), POLLIN, 0});
    if (control != nullptr) control->add_descriptors(descriptors);
    if (queued != nullptr && queued->descriptor() >= 0) {
      descriptors.push_back({queued->descriptor(), POLLIN, 0});
    }
    // A client that sends nothing is looked at again when its time is up; a queue without a
    // descriptor is looked at often.
    const long long slice = queued != nullptr && queued->descriptor() < 0 ? 50 : 1000;
    // With 30000 ms left and a queue that has a descriptor, this waits 1000 ms; with 400 ms left,
    // 400.
    const int wait_ms = static_cast<int>(std::min<long long>(left.count(), slice));
    ::poll(descriptors.data(), descriptors.size(), wait_ms);
  }
}

}  // namespace kv::app

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/command_parser.h"
#include "app/base/log.h"
#include "app/host/command_queue.h"
#include "app/host/control_socket.h"
#include "app/host/host_session.h"
#include "app/host/round_grid.h"
#include "app/host/round_report.h"
#include "app/line/line_statistics.h"
#include "app/sinks/cycle_sink.h"
#include "app/store/record_store.h"
#include "app/store/store_rounds.h"

namespace kv::app {

struct UnitSetup {
  std::string name;
  SessionSetup session;                // session.line.slave is the unit's address
  RecordStore* resume_from = nullptr;  // the store whose newest record the unit resumes from
  std::string nothing_to_resume;       // without a store: why, when a resume was asked for
};

// After this many failed rounds in a row a unit counts as offline, and is then polled only
// every kOfflinePollEvery-th round until it answers again.
constexpr int kOfflineAfterFailures = 3;
constexpr int kOfflinePollEvery = 4;

// The units of one line, each its own device of the plug-in, polled in rounds: every unit in
// turn completes its cycle, strictly one exchange at a time on the line. A unit that stops
// answering costs at most one failed exchange (its retries included) in a round, and once
// offline that only every kOfflinePollEvery-th round. Commands (from the control socket, and
// from other threads through a CommandQueue) are performed here, at the top: a unit's cycle
// yields between two exchanges when a command waits, the commands are performed on their
// units' own devices, and the cycle then goes on, or is abandoned when one of them went to its
// own unit. A unit's cycle is abandoned once in a round at most: the unit is then polled again
// at once, and every further command waits for the end of that cycle, so that a flood of
// commands never keeps a unit from completing its cycles, and a unit that does not answer goes
// offline after the same failed rounds whatever the commands. Everything runs on the calling
// thread.
class UnitScheduler {
 public:
  // Throws SetupError with one line when the plug-in or a unit cannot be set up. The line is
  // not opened yet. What it says goes to `log`, each line about a unit under its name; each
  // unit's session speaks to `log` too (its setup's log is not used).
  UnitScheduler(const std::string& plugin_path, const LineSettings& line,
                const std::vector<UnitSetup>& units, const Log& log,
                std::function<bool()> stop_requested);
  ~UnitScheduler();
  UnitScheduler(const UnitScheduler&) = delete;
  UnitScheduler& operator=(const UnitScheduler&) = delete;

  std::optional<LineError> open_line() { return line.open(); }
  ModbusLine& shared_line() { return line; }
  void add_sink(CycleSink& sink) { sinks.push_back(&sink); }
  // Commands through `server` from now on, held to `rules`; it outlives the scheduler's runs.
  void listen(ControlServer& server, CommandRules rules) {
    control = &server;
    control_rules = std::move(rules);
  }
  // Commands that other threads leave in `queue` (MQTT, the web page) from now on, performed
  // like those of the control socket; the queue outlives the scheduler's runs.
  void take_commands(CommandQueue& queue) { queued = &queue; }
  // A reload asked for (take_reload(): SIGHUP to a poller) runs `reload` on the scheduler's
  // thread between two rounds, never during one: it may hand the scheduler other sinks
  // (use_sinks), rules (listen) and an interval. The commands that wait stay queued meanwhile.
  void on_reload(std::function<void()> reload_settings) { reload = std::move(reload_settings); }
  // The sinks from now on, in the place of those before; each that was not among them is told
  // which units are offline, as it would have been told while they went.
  void use_sinks(const std::vector<CycleSink*>& chosen);
  // The interval of the rounds from now on: the next is due that long after the last one's
  // start, on a grid of marks from there.
  void set_interval(std::chrono::milliseconds next) { interval = next; }

  // Each unit's newest stored record to its device. False when an output is gone.
  bool resume();
  // `rounds` rounds (-1: until a stop), on a grid of marks `interval` apart (RoundGrid); none when
  // `resumed` is false (the output went while resuming). The exit status: 0 when the output
  // stayed, no cycle failed, every round asked for ran (or a stop was asked for) and every
  // record asked for was stored; 1 otherwise.
  int run(bool resumed, int rounds, std::chrono::milliseconds interval);

 private:
  struct Unit;

  // False when an output is gone for good.
  bool poll(Unit& unit, int round);
  // One cycle of the unit, yielding to the commands that wait unless one of them abandoned its
  // cycle in this round already; `abandoned` when one of them went to the unit.
  CycleReport cycle_of(Unit& unit, int round);
  // Whether no unit after `unit` is polled in this round.
  bool polled_last(const Unit& unit) const;
  bool publish(Unit& unit);
  // A unit's own lines about its cycles: in a site of several units only with --verbose (debug),
  // the round's line saying what came of them.
  LogLevel cycle_level(LogLevel alone) const { return units.size() > 1 ? LogLevel::debug : alone; }
  void set_online(Unit& unit, bool online);
  // Whether a command waits: asked before every exchange.
  bool commands_waiting() const;
  // Performs every command that waits, from the control socket and the queue: true when one
  // of them went to `driving` (the unit whose cycle is under way), which then abandons it.
  bool perform_waiting(const Unit* driving);
  // A command for the unit of that name (or, without a name, that slave address): performed
  // and answered through `done`, or refused when there is no such unit. The unit, or none.
  const Unit* take(const std::string& name, int slave, const UnitCommand& command,
                   const std::string& origin, const CommandDone& done);
  // Performs `command` on the unit's device at once, and says what came of it.
  CommandReport perform(Unit& unit, const UnitCommand& command, const std::string& origin);
  enum class Wait { due, stopped, reload };
  // Waits until `until`, performing the commands that come; ends early on a stop, or, when it
  // `may_reload`, when a reload is asked for (and takes it).
  Wait wait_until(std::chrono::steady_clock::time_point until, bool may_reload = false);
  // Waits for the next round on `grid`, reloading the settings once when asked meanwhile (a
  // further request waits for the next round's end); false on a stop.
  bool wait_for_round(RoundGrid& grid);

  LoadedPlugin plugin;
  ModbusLine line;
  std::vector<std::unique_ptr<Unit>> units;
  Log log;
  std::function<bool()> stop_requested;
  std::vector<CycleSink*> sinks;
  StoreRounds store_rounds;  // one transaction of each store per round
  RoundReport round_report;  // of the round under way
  // The time of the round under way, on its interval's grid: what its cycles are told at.
  std::chrono::system_clock::time_point round_time;
  ControlServer* control = nullptr;
  CommandRules control_rules;
  CommandQueue* queued = nullptr;
  std::function<void()> reload;
  std::chrono::milliseconds interval{0};  // of the run under way
};

}  // namespace kv::app

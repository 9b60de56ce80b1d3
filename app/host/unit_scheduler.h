#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/host/command_queue.h"
#include "app/host/control_socket.h"
#include "app/host/host_session.h"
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
// offline that only every kOfflinePollEvery-th round. Commands from the control socket are
// taken between two exchanges and performed on the unit's own device, abandoning that
// unit's cycle if it is under way. Everything runs on the calling thread.
class UnitScheduler {
 public:
  // Throws SetupError with one line when the plug-in or a unit cannot be set up. The line is
  // not opened yet. `name_units`: the lines on standard error name the unit.
  UnitScheduler(const std::string& plugin_path, const LineSettings& line,
                const std::vector<UnitSetup>& units, bool name_units,
                std::function<bool()> stop_requested);
  ~UnitScheduler();
  UnitScheduler(const UnitScheduler&) = delete;
  UnitScheduler& operator=(const UnitScheduler&) = delete;

  std::optional<LineError> open_line() { return line.open(); }
  ModbusLine& shared_line() { return line; }
  void add_sink(CycleSink& sink) { sinks.push_back(&sink); }
  // Where the lines about cycles, units and commands go; `error` for what must be shown even
  // when quiet (a failed cycle, a unit going offline). Standard error without it.
  void log_to(std::function<void(const std::string& text, bool error)> lines) {
    log = std::move(lines);
  }
  // Commands through `server` from now on; it outlives the scheduler's runs.
  void listen(ControlServer& server) { control = &server; }
  // Commands that other threads leave in `queue` (MQTT) from now on, performed like those of
  // the control socket; the queue outlives the scheduler's runs.
  void take_commands(CommandQueue& queue) { queued = &queue; }

  // Each unit's newest stored record to its device. False when an output is gone.
  bool resume();
  // `rounds` rounds (-1: until a stop), `interval` from the start of one to the next; none when
  // `resumed` is false (the output went while resuming). The exit status: 0 when the output
  // stayed, no cycle failed, every round asked for ran (or a stop was asked for) and every
  // record asked for was stored; 1 otherwise.
  int run(bool resumed, int rounds, std::chrono::milliseconds interval);

 private:
  struct Unit;

  // False when an output is gone for good.
  bool poll(Unit& unit, int round);
  // Whether no unit after `unit` is polled in this round.
  bool polled_last(const Unit& unit) const;
  void say(const std::string& text, bool error = false) const;
  bool publish(Unit& unit);
  void set_online(Unit& unit, bool online);
  std::string label(const Unit& unit, int round) const;
  // Serves the control socket between two exchanges of `driving`: true when a command was
  // given to that unit, whose run is then abandoned.
  bool between_exchanges(const Unit* driving);
  std::string handle_request(const std::string& line);
  void perform_queued();
  // Waits until `until`, serving the control socket; false on a stop.
  bool wait_until(std::chrono::steady_clock::time_point until);

  LoadedPlugin plugin;
  ModbusLine line;
  std::vector<std::unique_ptr<Unit>> units;
  bool name_units;
  std::function<bool()> stop_requested;
  std::vector<CycleSink*> sinks;
  StoreRounds store_rounds;  // one transaction of each store per round
  ControlServer* control = nullptr;
  CommandQueue* queued = nullptr;
  bool serving = false;
  const Unit* commanded = nullptr;
  std::function<void(const std::string&, bool)> log;
};

}  // namespace kv::app

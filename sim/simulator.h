#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/endpoint.h"
#include "sim/faults.h"
#include "sim/responder.h"
#include "sim/unit_drift.h"
#include "sim/unit_model.h"

namespace kv::sim {

struct SimulatorOptions {
  std::vector<int> slaves = {1};  // one unit per slave address, each with its own state
  std::vector<int> silent;        // of those, the ones that never answer, as if unplugged
  FaultOptions faults;
  int drop_connection_after = -1;  // a connection is closed once, after this many answers
  // The units' measurements move as a running unit's do (UnitDrift), second by second of the
  // clock, each unit from a seed of its own (faults.seed and its slave address).
  bool drift = false;
  bool verbose = false;  // one line per request on the log stream
};

// Why the options cannot be used (a slave address listed twice, a silent or faulty slave
// that is not served, ...), or an empty text when they can.
std::string invalid_reason(const SimulatorOptions& options);

// The units on a line: reads each request from the endpoint's links, lets the unit it names
// answer from its own model, and misbehaves as its fault plan says. Requests for an address
// that no unit answers to, and broadcasts, get no answer and change nothing.
class Simulator {
 public:
  // The options must be valid (see invalid_reason).
  explicit Simulator(const SimulatorOptions& options, std::ostream* log = nullptr);

  // Answers requests until `stop_fd` (if not -1) becomes readable: 0 then, 1 when the
  // endpoint fails (the reason goes to the log). A connection that ends is followed by the
  // next one.
  int serve(Endpoint& endpoint, int stop_fd);

  // The unit of the first slave address, and of any served one.
  const UnitModel& unit() const { return units.front().model; }
  const UnitModel& unit(int slave) const;
  // Requests read for the units that answer.
  int requests() const { return requests_read; }

 private:
  struct Unit {
    int slave;
    bool silent;
    UnitModel model;
    std::unique_ptr<UnitDrift> drift;  // when the measurements move
    std::chrono::steady_clock::time_point drifted{};
  };
  enum class LinkEnd { closed, stopped, failed };

  LinkEnd serve_link(Link& link, bool is_connection, int stop_fd);
  bool answer(Link& link, const Frame& request, Unit& unit, int stop_fd);
  Unit* unit_at(int slave);
  void drift(Unit& unit);
  void note(int slave, const RequestSpan& span, Fault fault, int delay_ms);
  void say(const std::string& text);

  SimulatorOptions options;
  std::ostream* log;
  std::vector<Unit> units;
  FaultPlan faults;
  int requests_read = 0;
  bool dropped_once = false;
};

}  // namespace kv::sim

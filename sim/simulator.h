#pragma once

#include <cstdint>
#include <ostream>

#include "sim/faults.h"
#include "sim/responder.h"
#include "sim/slave_line.h"
#include "sim/unit_model.h"

namespace kv::sim {

struct SimulatorOptions {
  int slave = 1;
  FaultOptions faults;
  bool verbose = false;  // one line per request on the log stream
};

// The unit on a line: reads each request with libmodbus, answers it from its own model and
// misbehaves as its fault plan says.
class Simulator {
 public:
  explicit Simulator(const SimulatorOptions& options, std::ostream* log = nullptr);

  // Answers requests until `stop_fd` (if not -1) becomes readable: 0 then, 1 when the line
  // fails (the reason goes to the log).
  int serve(const SlaveLine& line, int stop_fd);

  const UnitModel& unit() const { return model; }
  int requests() const { return requests_read; }

 private:
  void answer(const SlaveLine& line, const std::uint8_t* frame, int length, int stop_fd);
  bool send(const SlaveLine& line, const std::uint8_t* frame, std::size_t length, Fault fault);
  void note(const RequestSpan& span, Fault fault, int delay_ms);

  SimulatorOptions options;
  std::ostream* log;
  UnitModel model;
  FaultPlan faults;
  int requests_read = 0;
};

}  // namespace kv::sim

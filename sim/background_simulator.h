#pragma once

#include <memory>
#include <string>
#include <thread>

#include "sim/pseudo_terminal.h"
#include "sim/simulator.h"
#include "sim/slave_line.h"

namespace kv::sim {

// The simulator on a new pseudo-terminal, answering on a thread of its own until stopped. A
// master opens port(). Used by `kvhost demo` and by the tests.
class BackgroundSimulator {
 public:
  // Throws std::runtime_error when no pseudo-terminal can be had.
  explicit BackgroundSimulator(const SimulatorOptions& options);
  ~BackgroundSimulator();
  BackgroundSimulator(const BackgroundSimulator&) = delete;
  BackgroundSimulator& operator=(const BackgroundSimulator&) = delete;

  const std::string& port() const { return pty.pts_path(); }

  // Stops answering and joins the thread; afterwards unit() and requests() may be read.
  void stop();
  // Stops and closes the pseudo-terminal: to the master, the device has vanished.
  void vanish();

  const UnitModel& unit() const { return simulator.unit(); }
  int requests() const { return simulator.requests(); }

 private:
  PseudoTerminal pty;
  Simulator simulator;
  std::unique_ptr<SlaveLine> line;
  int stop_pipe[2] = {-1, -1};
  std::thread worker;
};

}  // namespace kv::sim

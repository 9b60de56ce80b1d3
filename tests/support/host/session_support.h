#pragma once

#include <string>

#include "app/host/host_session.h"
#include "sim/background_simulator.h"
#include "tests/support/test_paths.h"

namespace kv::test {

// Everything written to standard output while it lives: the plug-in's own lines.
class CapturedStdout {
 public:
  CapturedStdout();
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  std::string text();
  int count(const std::string& line);

 private:
  int saved = -1;
  int file = -1;
};

// A host session of the built plug-in on the simulator's pseudo-terminal.
app::SessionSetup setup_on(const sim::BackgroundSimulator& simulator, int timeout_ms = 3000,
                           int retries = 1);

// The same over the simulator's transport: its pseudo-terminal, or its loopback port spoken
// to as a Modbus TCP or an RTU-over-TCP gateway.
app::SessionSetup setup_over(sim::Transport transport, const sim::BackgroundSimulator& simulator,
                             int timeout_ms = 3000, int retries = 1);

}  // namespace kv::test

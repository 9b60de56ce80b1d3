#pragma once

#include <memory>
#include <string>
#include <thread>

#include "sim/endpoint.h"
#include "sim/pseudo_terminal.h"
#include "sim/simulator.h"

namespace kv::sim {

// How a master reaches the background simulator: RTU on a new pseudo-terminal, or on a free
// loopback TCP port, Modbus TCP or RTU frames over TCP.
enum class Transport { pty, modbus_tcp, rtu_over_tcp };

// The simulator answering on a thread of its own until stopped. A master opens port() (the
// pseudo-terminal) or connects to 127.0.0.1 at tcp_port(). Used by `kvhost demo` and by the
// tests.
class BackgroundSimulator {
 public:
  // Throws std::invalid_argument for options that cannot be used, std::runtime_error when no
  // pseudo-terminal or loopback port can be had.
  explicit BackgroundSimulator(const SimulatorOptions& options,
                               Transport transport = Transport::pty);
  ~BackgroundSimulator();
  BackgroundSimulator(const BackgroundSimulator&) = delete;
  BackgroundSimulator& operator=(const BackgroundSimulator&) = delete;

  // The pseudo-terminal's path; empty over TCP.
  const std::string& port() const { return pty.pts_path(); }
  // The loopback port listened on; 0 on a pseudo-terminal.
  int tcp_port() const { return listen_port; }

  // Stops answering and joins the thread; afterwards unit() and requests() may be read.
  void stop();
  // Stops and closes the pseudo-terminal or the listening socket: to the master, the device
  // has vanished.
  void vanish();

  const UnitModel& unit() const { return simulator.unit(); }
  const UnitModel& unit(int slave) const { return simulator.unit(slave); }
  int requests() const { return simulator.requests(); }

 private:
  PseudoTerminal pty;
  Simulator simulator;
  std::unique_ptr<Endpoint> endpoint;
  int listen_port = 0;
  int stop_pipe[2] = {-1, -1};
  std::thread worker;
};

}  // namespace kv::sim

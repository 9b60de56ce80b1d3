/*
 * Runs the simulator on its own thread, behind a pseudo-terminal or a TCP listener, and ends it
 * through a pipe. The constructor makes the endpoint and the pipe before the thread that uses
 * both; stop() writes a byte to the pipe and joins. Teardown relies on that order: the endpoint
 * and the descriptors are released only after the thread has ended.
 */
#include "sim/background_simulator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "sim/serial_line.h"
#include "sim/tcp_listener.h"

namespace kv::sim {
namespace {

// Called from the initializer list, so unusable options throw before the simulator is constructed
// from them.
const SimulatorOptions& checked(const SimulatorOptions& options) {
  const std::string reason = invalid_reason(options);
  if (!reason.empty()) throw std::invalid_argument(reason);
  return options;
}

}  // namespace

BackgroundSimulator::BackgroundSimulator(const SimulatorOptions& options, Transport transport)
    : simulator(checked(options), options.verbose ? &std::cerr : nullptr) {
  std::string error;
  switch (transport) {
    case Transport::pty:
      if (!pty.open(error)) throw std::runtime_error(error);
      endpoint = SerialLine::on_descriptor(pty.ptm_fd());
      break;
    case Transport::modbus_tcp:
    case Transport::rtu_over_tcp: {
      const Framing framing =
          transport == Transport::modbus_tcp ? Framing::modbus_tcp : Framing::rtu;
      auto listener = TcpListener::listen(ListenAddress{}, framing, error);
      if (!listener) throw std::runtime_error(error);
      // Read before the move below, which leaves listener null.
      listen_port = listener->port();
      endpoint = std::move(listener);
      break;
    }
  }
  if (pipe2(stop_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  worker = std::thread([this] { simulator.serve(*endpoint, stop_pipe[0]); });
}

BackgroundSimulator::~BackgroundSimulator() {
  stop();
  endpoint.reset();
  for (int fd : stop_pipe) {
    if (fd >= 0) ::close(fd);
  }
}

void BackgroundSimulator::stop() {
  // Makes a repeated call harmless, as when the destructor runs after vanish().
  if (!worker.joinable()) return;
  const char byte = 1;
  while (::write(stop_pipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
  worker.join();
}

void BackgroundSimulator::vanish() {
  stop();
  endpoint.reset();
  pty.close();
}

}  // namespace kv::sim

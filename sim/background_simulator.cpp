#include "sim/background_simulator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace kv::sim {

BackgroundSimulator::BackgroundSimulator(const SimulatorOptions& options)
    : simulator(options, options.verbose ? &std::cerr : nullptr) {
  std::string error;
  if (!pty.open(error)) throw std::runtime_error(error);
  line = SlaveLine::on_descriptor(pty.ptm_fd(), pty.pts_path(), options.slave, error);
  if (!line) throw std::runtime_error(error);
  if (pipe2(stop_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  worker = std::thread([this] { simulator.serve(*line, stop_pipe[0]); });
}

BackgroundSimulator::~BackgroundSimulator() {
  stop();
  line.reset();
  for (int fd : stop_pipe) {
    if (fd >= 0) ::close(fd);
  }
}

void BackgroundSimulator::stop() {
  if (!worker.joinable()) return;
  const char byte = 1;
  while (::write(stop_pipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
  worker.join();
}

void BackgroundSimulator::vanish() {
  stop();
  line.reset();
  pty.close();
}

}  // namespace kv::sim

#pragma once

#include <string>

namespace kv::sim {

// A pseudo-terminal pair for the simulator: it answers on the multiplexer side (ptm), a
// Modbus master opens the terminal side by its path (pts). The simulator keeps the terminal
// side open as well, in raw mode, so that the pair outlives a master that closes and reopens
// its port.
class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // False, with the reason in `error`, when the system gives no pair.
  bool open(std::string& error);
  void close();

  int ptm_fd() const { return ptm; }
  const std::string& pts_path() const { return path; }

 private:
  int ptm = -1;
  int pts_keepalive = -1;
  std::string path;
};

}  // namespace kv::sim

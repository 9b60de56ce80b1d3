/*
 * Runs a command in a detached tmux session and drives it through separate tmux calls, all finding
 * the same server by `name`.
 */
#include "tests/support/host/tmux_session.h"

#include <unistd.h>

#include "tests/support/host/process.h"

#include <cstdint>

namespace kv::test {

std::string shell_line(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += "'" + word + "' ";
  return line;
}

// Process id and object address keep the names of concurrent sessions apart.
TmuxSession::TmuxSession(const std::string& command)
    : name("kvtmux" + std::to_string(getpid()) + "-" +
           std::to_string(reinterpret_cast<std::uintptr_t>(this) % 100000)) {
  // The sleep keeps the pane open after the command ends, so screen() can still read its last
  // output.
  started = run({kTmux, "-u", "-L", name, "new-session", "-d", "-s", name, "-x", "120", "-y", "40",
                 "env LANG=C.UTF-8 TERM=screen " + command + "; sleep 30"})
                .status == 0;
}

TmuxSession::~TmuxSession() {
  run({kTmux, "-L", name, "kill-server"});
}

std::string TmuxSession::screen() const {
  return run({kTmux, "-L", name, "capture-pane", "-p", "-t", name}).out;
}

void TmuxSession::keys(const std::string& keys) const {
  run({kTmux, "-L", name, "send-keys", "-t", name, keys});
}

}  // namespace kv::test

/*
 * Swaps file descriptor 1 for a temporary file so that a test can read what was printed, and
 * builds session setups aimed at a running simulator. The constructor, text() and the destructor
 * flush stdio first, because its buffer sits above the descriptor being swapped or read.
 * setup_over() starts from setup_on() and changes the line settings just for the two TCP
 * transports.
 */
#include "tests/support/host/session_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kv::test {

CapturedStdout::CapturedStdout() {
  std::fflush(stdout);
  char name[] = "/tmp/kvhost-stdout-XXXXXX";
  file = mkstemp(name);
  if (file < 0) return;
  // The open descriptor keeps the file usable without a name, so nothing stays in /tmp even after
  // a crash.
  unlink(name);
  saved = dup(1);
  dup2(file, 1);
}

CapturedStdout::~CapturedStdout() {
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, 1);
    close(saved);
  }
  if (file >= 0) close(file);
}

std::string CapturedStdout::text() {
  std::fflush(stdout);
  std::string content;
  if (file < 0) return content;
  char buffer[4096];
  for (off_t offset = 0;;) {
    // Descriptor 1 shares its offset with this one; pread leaves that offset alone, so later
    // output still lands at the end.
    const ssize_t got = pread(file, buffer, sizeof buffer, offset);
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return content;
}

int CapturedStdout::count(const std::string& line) {
  const std::string content = text();
  int found = 0;
  for (std::size_t at = content.find(line + "\n"); at != std::string::npos;
       at = content.find(line + "\n", at + 1)) {
    // A match must start a line: "b" is not counted in "ab\n".
    if (at == 0 || content[at - 1] == '\n') ++found;
  }
  return found;
}

app::SessionSetup setup_on(const sim::BackgroundSimulator& simulator, int timeout_ms, int retries) {
  app::SessionSetup setup;
  setup.plugin_path = kPluginPath;
  setup.line.port = simulator.port();
  setup.line.timeout_ms = timeout_ms;
  setup.retries = retries;
  return setup;
}

app::SessionSetup setup_over(sim::Transport transport, const sim::BackgroundSimulator& simulator,
                             int timeout_ms, int retries) {
  app::SessionSetup setup = setup_on(simulator, timeout_ms, retries);
  const std::string gateway = "127.0.0.1:" + std::to_string(simulator.tcp_port());
  switch (transport) {
    case sim::Transport::pty:
      break;
    case sim::Transport::modbus_tcp:
      setup.line.kind = app::LineKind::modbus_tcp;
      setup.line.gateway = gateway;
      break;
    case sim::Transport::rtu_over_tcp:
      setup.line.kind = app::LineKind::rtu_over_tcp;
      setup.line.gateway = gateway;
      break;
  }
  return setup;
}

}  // namespace kv::test

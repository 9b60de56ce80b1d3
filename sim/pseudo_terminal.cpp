/*
 * Opens a raw pseudo-terminal pair and holds both ends, so the terminal side stays open when a
 * master closes it. open() releases an earlier pair first and, on failure, whatever it had opened.
 */
#include "sim/pseudo_terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kv::sim {

PseudoTerminal::~PseudoTerminal() {
  close();
}

// Can be called repeatedly: resetting the descriptors to -1 keeps a later call from closing
// numbers the system has since reused.
void PseudoTerminal::close() {
  if (pts_keepalive >= 0) ::close(pts_keepalive);
  if (ptm >= 0) ::close(ptm);
  pts_keepalive = ptm = -1;
  path.clear();
}

bool PseudoTerminal::open(std::string& error) {
  close();
  ptm = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ptm < 0 || grantpt(ptm) != 0 || unlockpt(ptm) != 0) {
    // The message is built before close(), which could overwrite errno.
    error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    close();
    return false;
  }
  char name[128] = {};
  if (ptsname_r(ptm, name, sizeof name) != 0) {
    error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    close();
    return false;
  }
  path = name;
  // O_NOCTTY keeps the terminal from becoming the process's controlling terminal.
  pts_keepalive = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (pts_keepalive < 0 || tcgetattr(pts_keepalive, &raw) != 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    close();
    return false;
  }
  // Raw from the start: no echo, no line editing, until the master sets its own mode.
  cfmakeraw(&raw);
  tcsetattr(pts_keepalive, TCSANOW, &raw);
  return true;
}

}  // namespace kv::sim

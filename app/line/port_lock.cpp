#include "app/line/port_lock.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kv::app {
namespace {

// The whole device, for writing: what every kvhost takes.
struct flock whole_device() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

std::string process_text(pid_t pid) {
  std::string text = "process " + std::to_string(pid);
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (comm && std::getline(comm, name) && !name.empty()) text += " (" + name + ")";
  return text;
}

}  // namespace

std::optional<std::string> port_holder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // TIOCEXCL refuses every further open of a port that someone holds.
    if (errno == EBUSY) return std::string("in use by another process");
    return std::nullopt;  // opening it for real reports why
  }
  struct flock lock = whole_device();
  const bool asked = fcntl(fd, F_GETLK, &lock) == 0;
  ::close(fd);
  if (!asked || lock.l_type == F_UNLCK) return std::nullopt;
  return "in use by " + process_text(lock.l_pid);
}

std::optional<std::string> take_port(int fd) {
  struct flock lock = whole_device();
  if (fcntl(fd, F_SETLK, &lock) != 0) {
    if (errno == EACCES || errno == EAGAIN) return std::string("in use by another process");
    return "cannot lock it: " + std::string(std::strerror(errno));
  }
  // A pseudo-terminal or a plain file takes the lock but may not know TIOCEXCL; the lock is
  // what every kvhost looks at.
  ioctl(fd, TIOCEXCL);
  return std::nullopt;
}

void release_port(int fd) {
  if (fd >= 0) ioctl(fd, TIOCNXCL);
}

}  // namespace kv::app

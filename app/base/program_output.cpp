#include "app/base/program_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace kv::app {

bool ProgramOutput::take_standard_output() {
  std::cout.flush();
  std::fflush(stdout);
  const int saved = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return false;
  if (dup2(2, 1) < 0) {
    ::close(saved);
    return false;
  }
  results_fd = saved;
  return true;
}

bool ProgramOutput::all_written() {
  // Once taken, std::cout writes to standard error: its failures are no lost result.
  if (failed || results_fd != 1) return !failed;
  errno = 0;
  if (std::cout.flush()) return true;
  // The reason is known only when this flush failed, not an earlier write.
  std::cerr << "kvhost: cannot write to standard output"
            << (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()) << std::endl;
  failed = true;
  return false;
}

bool ProgramOutput::line(std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\n');
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(results_fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (!failed) {
        std::cerr << "kvhost: cannot write to standard output: "
                  << std::strerror(written < 0 ? errno : EIO) << std::endl;
      }
      failed = true;
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace kv::app

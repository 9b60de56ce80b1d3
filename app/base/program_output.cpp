#include "app/base/program_output.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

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
  said.error(std::string("cannot write to standard output") +
             (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
  failed = true;
  return false;
}

bool ProgramOutput::line(std::string_view text) {
  // The text and its line break in one write, without copying the text.
  char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&newline, 1}};
  iovec* part = parts;
  int count = 2;
  while (count > 0) {
    const ssize_t written = ::writev(results_fd, part, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (!failed) {
        said.error(std::string("cannot write to standard output: ") +
                   std::strerror(written < 0 ? errno : EIO));
      }
      failed = true;
      return false;
    }
    auto done = static_cast<std::size_t>(written);
    while (count > 0 && done >= part->iov_len) {
      done -= part->iov_len;
      ++part;
      --count;
    }
    if (count > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + done;
      part->iov_len -= done;
    }
  }
  return true;
}

}  // namespace kv::app

/*
 * Keeps a private copy of standard output's descriptor for the report, then points the original at
 * /dev/null.
 */
#include "bench/report_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace kv::bench {

ReportStream::ReportStream() : out(std::cout.rdbuf()) {
  // Text already buffered must go out before the switch, or it would end up in /dev/null.
  std::cout.flush();
  std::fflush(stdout);
  const int report_fd = dup(STDOUT_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (report_fd >= 0 && null_fd >= 0 && dup2(null_fd, STDOUT_FILENO) >= 0) {
    buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(report_fd, std::ios::out);
    out.rdbuf(buffer.get());
    ok = true;
    terminal = isatty(report_fd) == 1;
  } else if (report_fd >= 0) {
    close(report_fd);
  }
  if (null_fd >= 0) close(null_fd);
}

}  // namespace kv::bench

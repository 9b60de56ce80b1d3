#pragma once

#include <string_view>

#include "app/base/log.h"

namespace kv::app {

// Standard output carries only kvhost's results, so that it can be piped. The plug-in writes
// its own lines ("rvSize is ...", "SPModbus get error") to standard output too: from
// take_standard_output() on, results go to a copy of the original standard output, and file
// descriptor 1 is standard error (while the plug-in's output is caught, the pipe that catches
// it: PluginLines).
class ProgramOutput {
 public:
  // `log`: where a failure to write is said.
  explicit ProgramOutput(Log log = {}) : said(std::move(log)) {}

  // Keeps the original standard output for results and points descriptor 1 at standard
  // error. False when the descriptors cannot be set up; results then stay on descriptor 1.
  bool take_standard_output();

  // Writes one line of results; false when standard output is gone (a closed pipe, a full
  // disk), said once on the log.
  bool line(std::string_view text);
  // Whether every result reached standard output: those of line(), and those written with
  // std::cout while standard output is not taken (help, fields, decode). A failure of the
  // latter is said here, once.
  bool all_written();
  // Where the results go: a terminal gets kvhost watch's screen.
  int descriptor() const { return results_fd; }

 private:
  Log said;
  int results_fd = 1;
  bool failed = false;
};

}  // namespace kv::app

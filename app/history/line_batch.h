#pragma once

#include <string>
#include <string_view>

#include "app/base/program_output.h"

namespace kv::app {

// Lines of results gathered into writes of about 64 KiB, so that a table of a million rows is
// not a million writes. add() and finish() answer false once standard output is gone.
class LineBatch {
 public:
  explicit LineBatch(ProgramOutput& output) : out(output) {}

  bool add(std::string_view line);
  bool finish();

 private:
  ProgramOutput& out;
  std::string pending;
};

}  // namespace kv::app

#pragma once

#include "app/base/program_output.h"
#include "app/sinks/cycle_sink.h"

namespace kv::app {

// Standard output: the view text of each completed cycle, compact as code 801 gives it or
// indented with UTF-8 labels.
class ViewPrinter : public CycleSink {
 public:
  ViewPrinter(ProgramOutput& output, bool pretty) : out(output), indented(pretty) {}
  bool cycle_completed(const CompletedCycle& cycle) override;

 private:
  ProgramOutput& out;
  bool indented;
};

}  // namespace kv::app

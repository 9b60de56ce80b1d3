#pragma once

#include <chrono>
#include <string>

#include "app/base/program_output.h"
#include "app/sinks/cycle_sink.h"

namespace kv::app {

// Standard output as newline-delimited JSON: one object per completed cycle, naming its unit,
//   {"unit":"crac-1","slave":1,"time":"2026-12-18T16:20:00+01:00","view":{...}}
// with the view's labels as UTF-8. The form for a line with several units.
class NdjsonPrinter : public CycleSink {
 public:
  explicit NdjsonPrinter(ProgramOutput& output) : out(output) {}
  bool cycle_completed(const CompletedCycle& cycle) override;

 private:
  ProgramOutput& out;
};

}  // namespace kv::app

#pragma once

#include <chrono>
#include <string>

#include "app/base/program_output.h"
#include "app/sinks/cycle_sink.h"

namespace kv::app {

// One object for a completed cycle, naming its unit, into `line` (its room kept):
//   {"unit":"crac-1","slave":1,"time":"2026-12-18T16:20:00+01:00","view":{...}}
// with the view text of code 801 as it is (compact JSON, its labels in \u escapes). A view text
// that is not one compact object is written as the JSON value it holds, or null.
void ndjson_line(const CompletedCycle& cycle, std::string& line);

// Standard output as newline-delimited JSON, a line per completed cycle: the form for a line
// with several units.
class NdjsonPrinter : public CycleSink {
 public:
  explicit NdjsonPrinter(ProgramOutput& output) : out(output) {}
  bool cycle_completed(const CompletedCycle& cycle) override;

 private:
  ProgramOutput& out;
  std::string line;  // kept, so that its room is allocated once
};

}  // namespace kv::app

#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/budget.h"

namespace kv::bench {

// The console output of the suite, keeping the median time of every case (or its only time
// when the suite ran without repetitions).
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  explicit MedianReporter(bool color) : ConsoleReporter(color ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override;
  const std::map<std::string, double>& medians() const { return median_ns; }

 private:
  std::map<std::string, double> median_ns;
  std::map<std::string, double> single_ns;
};

// What the summary shows besides the suite's times.
struct SummaryInputs {
  std::map<std::string, double> instructions_per_run;        // by case name, from callgrind
  std::map<std::string, double> armhf_instructions_per_run;  // by case name, from qemu-arm
  std::vector<Figure> figures;
};

// Reads the "case instructions-per-run" lines that scripts/bench writes after its callgrind
// runs; a missing file gives no instruction counts.
std::map<std::string, double> read_instruction_counts(const std::string& path);

// The cases of the table that were not measured (no instruction count, no armhf count when
// there are armhf counts, no time when `timed`), each with what it lacks.
std::vector<std::string> missing_rows(const std::map<std::string, double>& medians,
                                      const SummaryInputs& inputs, bool timed);

// Prints the one table: each case against its floor (times, ratio, goal, instructions), then
// the machine-independent figures against their goals. Returns whether every goal holds.
bool print_summary(std::ostream& out, const std::map<std::string, double>& medians,
                   const SummaryInputs& inputs);

}  // namespace kv::bench

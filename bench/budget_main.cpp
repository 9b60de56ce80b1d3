// Prints the heap figures, one "name|value|unit|limit" line each (limit -1: no goal).
#include <iostream>
#include <vector>

#include "bench/budget.h"
#include "bench/report_stream.h"

int main() {
  kv::bench::ReportStream report;
  if (!report.ok) {
    std::cerr << "cannot redirect standard output\n";
    return 2;
  }
  // The figures first: they count what the process sets up once, before anything else runs.
  const std::vector<kv::bench::Figure> figures = kv::bench::heap_figures();
  const std::string mismatch = kv::bench::floor_mismatch();
  if (!mismatch.empty()) {
    std::cerr << "floor check failed: " << mismatch << "\n";
    return 1;
  }
  for (const kv::bench::Figure& figure : figures) {
    report.out << figure.name << '|' << figure.value << '|' << figure.unit << '|' << figure.limit
               << '\n';
  }
  report.out.flush();
  return 0;
}

// The suite: every case next to its floor, then one table of ratios, instruction counts and
// the machine-independent heap figures.
//
// Options besides Google Benchmark's own:
//   --kv_instructions=FILE               "case instructions-per-run" lines from callgrind
//   --kv_armhf_instructions=FILE         the same for armhf, from qemu-arm
//   --kv_figure=NAME|VALUE|UNIT|LIMIT    one more figure for the table (LIMIT -1: no goal)
//   --kv_table_only                      print the table without running the suite
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/budget.h"
#include "bench/cases.h"
#include "bench/floors.h"
#ifdef KV_BENCH_OUTPUTS
#include "bench/outputs.h"
#include "bench/plugin_check.h"
#endif
#include "bench/report_stream.h"
#include "bench/summary.h"

namespace kv::bench {
namespace {

// The case is built once per call, outside the loop, so its setup is not timed; only run() is.
// State left by one run is there for the next.
template <class Case>
void run_case(benchmark::State& state) {
  Case work;
  for (auto _ : state) work.run();
}

// The names are what --benchmark_filter matches. The cases for the outputs exist only in a build
// with KV_BENCH_OUTPUTS, as do their headers.
void register_cases() {
  benchmark::RegisterBenchmark("BM_PollingCycle", run_case<PollingCycle>);
  benchmark::RegisterBenchmark("BM_PollingCycleFloor", run_case<PollingCycleFloor>);
  benchmark::RegisterBenchmark("BM_CompletedCycleFloor", run_case<CompletedCycleFloor>);
  benchmark::RegisterBenchmark("BM_CycleCompletion", run_case<CycleCompletion>);
  benchmark::RegisterBenchmark("BM_Rebuild", run_case<Rebuild>);
  benchmark::RegisterBenchmark("BM_RebuildFloor", run_case<RebuildFloor>);
  benchmark::RegisterBenchmark("BM_Export801", run_case<Export801>);
  benchmark::RegisterBenchmark("BM_Export801AfterCycle", run_case<Export801AfterCycle>);
  benchmark::RegisterBenchmark("BM_Export801AfterCycleHandedOut",
                               run_case<Export801AfterCycleHandedOut>);
  benchmark::RegisterBenchmark("BM_ExportFloor", run_case<ExportFloor>);
  benchmark::RegisterBenchmark("BM_Fetch803", run_case<Fetch803>);
#ifdef KV_BENCH_OUTPUTS
  benchmark::RegisterBenchmark("BM_OutputsNone", run_case<OutputsNone>);
  benchmark::RegisterBenchmark("BM_OutputsNdjson", run_case<OutputsNdjson>);
  benchmark::RegisterBenchmark("BM_OutputsMqtt", run_case<OutputsMqtt>);
  benchmark::RegisterBenchmark("BM_OutputsMetrics", run_case<OutputsMetrics>);
  benchmark::RegisterBenchmark("BM_OutputsHistory", run_case<OutputsHistory>);
  benchmark::RegisterBenchmark("BM_OutputsInflux", run_case<OutputsInflux>);
  benchmark::RegisterBenchmark("BM_OutputsSnmp", run_case<OutputsSnmp>);
  benchmark::RegisterBenchmark("BM_OutputsInfluxThreeUnits", run_case<OutputsInfluxThreeUnits>);
  benchmark::RegisterBenchmark("BM_OutputsAll", run_case<OutputsAll>);
  benchmark::RegisterBenchmark("BM_OutputsAllFlapping", run_case<OutputsAllFlapping>);
  benchmark::RegisterBenchmark("BM_PluginCheck", run_case<PluginCheck>);
#endif
}

// "heap|12|B|-1" gives value 12, unit "B", limit -1. Fewer than four fields, or nothing after the
// last bar, returns false. Number text that does not start with digits or a sign counts as 0,
// since atoll reports no error.
bool parse_figure(const std::string& text, Figure& figure) {
  std::istringstream fields(text);
  std::string value;
  std::string limit;
  if (!std::getline(fields, figure.name, '|') || !std::getline(fields, value, '|') ||
      !std::getline(fields, figure.unit, '|') || !std::getline(fields, limit)) {
    return false;
  }
  figure.value = std::atoll(value.c_str());
  figure.limit = std::atoll(limit.c_str());
  return true;
}

}  // namespace
}  // namespace kv::bench

// Takes its own options out of argv, gathers the figures, checks the floors, runs the suite and
// prints the table. It returns 2 for a bad option or when output cannot be redirected, and 1 when
// the floors disagree or a row is missing.
int main(int argc, char** argv) {
  using namespace kv::bench;

  std::string instructions_path;
  std::string armhf_instructions_path;
  std::vector<Figure> extra_figures;
  bool table_only = false;
  // Starts at 1 because argv[0], the program's name, stays where it is.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    Figure figure;
    if (argument == "--kv_table_only") {
      table_only = true;
    } else if (argument.rfind("--kv_armhf_instructions=", 0) == 0) {
      armhf_instructions_path = argument.substr(std::strlen("--kv_armhf_instructions="));
    } else if (argument.rfind("--kv_instructions=", 0) == 0) {
      instructions_path = argument.substr(std::strlen("--kv_instructions="));
    } else if (argument.rfind("--kv_figure=", 0) == 0) {
      if (!parse_figure(argument.substr(std::strlen("--kv_figure=")), figure)) {
        std::cerr << "bad --kv_figure: " << argument << "\n";
        return 2;
      }
      extra_figures.push_back(figure);
    } else {
      // Options not known here move forward over those taken out: with "--kv_table_only
      // --benchmark_min_time=1", the second lands in argv[1] and argc becomes 2.
      argv[kept++] = argv[i];
    }
  }
  argc = kept;

  ReportStream report_stream;
  if (!report_stream.ok) {
    std::cerr << "cannot redirect standard output\n";
    return 2;
  }
  std::ostream& report = report_stream.out;

  // The figures first: they count what the process sets up once, before anything else runs.
  SummaryInputs inputs;
  inputs.figures = heap_figures();
  const std::string mismatch = floor_mismatch();
  // A floor that fails its check would make each ratio against it meaningless, so nothing is
  // timed.
  if (!mismatch.empty()) {
    std::cerr << "floor check failed: " << mismatch << "\n";
    return 1;
  }
  inputs.instructions_per_run = read_instruction_counts(instructions_path);
  inputs.armhf_instructions_per_run = read_instruction_counts(armhf_instructions_path);
  // Figures from the command line follow the heap figures and are treated alike from here on, in
  // the context and in the table.
  inputs.figures.insert(inputs.figures.end(), extra_figures.begin(), extra_figures.end());
  // The context is printed with the report's header, so it has to be filled before the suite runs.
  for (const Figure& figure : inputs.figures) {
    benchmark::AddCustomContext(figure.name, std::to_string(figure.value) + figure.unit);
  }

  register_cases();
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken out the options it knows, so what remains is a mistake, such as a
  // misspelt --kv_ option, and stops the run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  MedianReporter reporter(report_stream.terminal);
  // Both streams go to `report`, so the library's lines and the table below come out in one place
  // and in order.
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  // With --kv_table_only the reporter sees no runs, and the table rests on the figures and the
  // instruction counts.
  if (!table_only) benchmark::RunSpecifiedBenchmarks(&reporter);
  const bool goals_hold = print_summary(report, reporter.medians(), inputs);
  benchmark::Shutdown();
  report << (goals_hold ? "every goal holds\n" : "some goals are missed\n");
  // A row without its measurement fails the run (a filter given to the suite runs only some).
  const bool filtered = std::any_of(argv + 1, argv + argc, [](const char* argument) {
    return std::strncmp(argument, "--benchmark_filter", 18) == 0;
  });
  const std::vector<std::string> missing =
      filtered ? std::vector<std::string>() : missing_rows(reporter.medians(), inputs, !table_only);
  for (const std::string& row : missing) report << "not measured: " << row << "\n";
  report.flush();
  // Missing rows alone decide the status here: a missed goal is told in the report but still
  // returns 0.
  return missing.empty() ? 0 : 1;
}

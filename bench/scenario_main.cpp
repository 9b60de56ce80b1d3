// Runs one case a given number of times, for instruction counts under callgrind:
//   valgrind --tool=callgrind --toggle-collect='*measured_runs*' kv_scenario CASE RUNS
// Only measured_runs is counted: the case's setup and the process start are not.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/cases.h"
#include "bench/floors.h"
#ifdef KV_BENCH_OUTPUTS
#include "bench/outputs.h"
#include "bench/plugin_check.h"
#endif

namespace kv::bench {
namespace {

// Must stay a function of its own: callgrind switches counting on and off by this name, and an
// inlined copy would leave it nothing to match.
template <class Case>
__attribute__((noinline)) void measured_runs(Case& work, long runs) {
  for (long i = 0; i < runs; ++i) work.run();
}

// The case is built before the counted call and destroyed after it, so neither its setup nor its
// teardown is counted.
template <class Case>
void run_scenario(long runs) {
  Case work;
  measured_runs(work, runs);
}

// Each `run` points to a separate instantiation of `run_scenario`, which gives cases of unrelated
// types one signature.
struct Scenario {
  const char* name;
  void (*run)(long runs);
};

// The names are matched exactly, case included. Those in the conditional part exist only in builds
// that define KV_BENCH_OUTPUTS; elsewhere they count as unknown.
constexpr Scenario kScenarios[] = {
    {"BM_PollingCycle", run_scenario<PollingCycle>},
    {"BM_PollingCycleFloor", run_scenario<PollingCycleFloor>},
    {"BM_CompletedCycleFloor", run_scenario<CompletedCycleFloor>},
    {"BM_CycleCompletion", run_scenario<CycleCompletion>},
    {"BM_Rebuild", run_scenario<Rebuild>},
    {"BM_RebuildFloor", run_scenario<RebuildFloor>},
    {"BM_Export801", run_scenario<Export801>},
    {"BM_Export801AfterCycle", run_scenario<Export801AfterCycle>},
    {"BM_Export801AfterCycleHandedOut", run_scenario<Export801AfterCycleHandedOut>},
    {"BM_ExportFloor", run_scenario<ExportFloor>},
    {"BM_Fetch803", run_scenario<Fetch803>},
#ifdef KV_BENCH_OUTPUTS
    {"BM_OutputsNone", run_scenario<OutputsNone>},
    {"BM_OutputsNdjson", run_scenario<OutputsNdjson>},
    {"BM_OutputsMqtt", run_scenario<OutputsMqtt>},
    {"BM_OutputsMetrics", run_scenario<OutputsMetrics>},
    {"BM_OutputsHistory", run_scenario<OutputsHistory>},
    {"BM_OutputsInflux", run_scenario<OutputsInflux>},
    {"BM_OutputsSnmp", run_scenario<OutputsSnmp>},
    {"BM_OutputsInfluxThreeUnits", run_scenario<OutputsInfluxThreeUnits>},
    {"BM_OutputsAll", run_scenario<OutputsAll>},
    {"BM_OutputsAllFlapping", run_scenario<OutputsAllFlapping>},
    {"BM_PluginCheck", run_scenario<PluginCheck>},
#endif
};

}  // namespace
}  // namespace kv::bench

int main(int argc, char** argv) {
  using kv::bench::kScenarios;
  // `atol` gives 0 for text that is no number, so a bad count, a count below 1 and a wrong number
  // of arguments all end at the usage text. `argv[1]` is read only once `runs` is positive, which
  // implies that it was given.
  const long runs = argc == 3 ? std::atol(argv[2]) : 0;
  if (runs > 0) {
    for (const auto& scenario : kScenarios) {
      if (std::strcmp(scenario.name, argv[1]) != 0) continue;
      scenario.run(runs);
      return 0;
    }
  }
  // An unknown case name also arrives here, and the list shows what this build offers. Exit status
  // 2 tells a script that nothing was run.
  std::fprintf(stderr, "usage: %s CASE RUNS\ncases:", argv[0]);
  for (const auto& scenario : kScenarios) std::fprintf(stderr, " %s", scenario.name);
  std::fprintf(stderr, "\n");
  return 2;
}

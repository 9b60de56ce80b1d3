#include "bench/budget.h"

#include <algorithm>
#include <memory>
#include <string>

#include "bench/cases.h"
#include "bench/floors.h"
#include "bench/heap_count.h"
#include "bench/records.h"
#include "view/render.h"

namespace kv::bench {
namespace {

constexpr long long kNoLimit = -1;
constexpr long long kDeviceHeapLimit = 64 * 1024;

// One device from creation (as the host's create() makes it) to its first fetch after its
// first completed cycle, so that the figures after it count nothing that a process sets up
// once (standard output's buffer, the time zone).
void warm_up_process() {
  auto host = std::make_unique<QuietDevice>();
  fill_varied_answers(host->device);
  PollingCycle cycle;
  std::vector<char> out(kTextCapacity);
  host->complete_cycle_with(varied_record_a());
  host->fetch_text(out.data(), kTextCapacity);
}

struct CycleCounts {
  long most_per_answer = 0;  // answers that issue the next request
  long completing_answer = 0;
  long cycle = 0;
};

CycleCounts count_cycle(PollingCycle& warm) {
  CycleCounts counts;
  KV7120PD9HX2& device = warm.host.device;
  const heap::Counts start = heap::now();
  heap::start_counting();
  device.RefreshStatus();
  while (true) {
    const heap::Counts before = heap::now();
    const int result = device.process_payload(SPModbus::TAB_REGISTERS, 0);
    const long allocations = (heap::now() - before).allocations;
    if (result == 0) {
      counts.completing_answer = allocations;
      break;
    }
    counts.most_per_answer = std::max(counts.most_per_answer, allocations);
  }
  heap::stop_counting();
  counts.cycle = (heap::now() - start).allocations;
  return counts;
}

template <class Case>
heap::Counts count_runs(Case& warm, int runs) {
  return heap::count([&] {
    for (int i = 0; i < runs; ++i) warm.run();
  });
}

long long per_run(long long total, int runs) {
  return (total + runs / 2) / runs;
}

}  // namespace

std::vector<Figure> heap_figures() {
  warm_up_process();
  std::vector<Figure> figures;

  PollingCycle cycle;
  const CycleCounts cycle_counts = count_cycle(cycle);
  figures.push_back(
      {"allocations per answer (most, steps 11..57)", cycle_counts.most_per_answer, "", 0});
  figures.push_back({"allocations in the completing answer (RoundDone, quiet host)",
                     cycle_counts.completing_answer, "", 0});
  figures.push_back({"allocations per polling cycle", cycle_counts.cycle, "", 0});

  std::unique_ptr<QuietDevice> fresh;
  const heap::Counts created = heap::count([&] { fresh = std::make_unique<QuietDevice>(); });
  fresh->complete_cycle_with(varied_record_a());
  const heap::Counts first_rebuild = heap::count([&] { fresh->fetch_view(); });
  figures.push_back({"allocations in the first rebuild", first_rebuild.allocations, "", kNoLimit});
  figures.push_back({"heap held by one device after its first rebuild (803)",
                     created.held_bytes() + first_rebuild.held_bytes(), "B", kDeviceHeapLimit});

  std::unique_ptr<QuietDevice> exported;
  std::vector<char> out(kTextCapacity);
  const heap::Counts first_export = heap::count([&] {
    exported = std::make_unique<QuietDevice>();
    exported->complete_cycle_with(varied_record_a());
    exported->fetch_text(out.data(), kTextCapacity);
  });
  figures.push_back({"heap held by one device after its first rebuild and 801 (text kept)",
                     first_export.held_bytes(), "B", kDeviceHeapLimit});
  figures.push_back({"  of which the device object", static_cast<long long>(sizeof(KV7120PD9HX2)),
                     "B", kNoLimit});
  figures.push_back({"  of which the text kept for 801 (its length)",
                     exported->fetch_text(out.data(), kTextCapacity), "B", kNoLimit});

  constexpr int kRuns = 16;
  Rebuild rebuild;
  const heap::Counts rebuilds = count_runs(rebuild, kRuns);
  figures.push_back(
      {"allocations per rebuild", per_run(rebuilds.allocations, kRuns), "", kNoLimit});
  figures.push_back({"bytes allocated per rebuild",
                     per_run(static_cast<long long>(rebuilds.requested_bytes), kRuns), "B",
                     kNoLimit});

  RebuildFloor rebuild_floor;
  const heap::Counts floor_rebuilds = count_runs(rebuild_floor, kRuns);
  figures.push_back(
      {"allocations per rebuild floor", per_run(floor_rebuilds.allocations, kRuns), "", kNoLimit});

  Export801AfterCycle after_cycle;
  const heap::Counts exports_after_cycle = count_runs(after_cycle, kRuns);
  figures.push_back({"allocations per 801 after a cycle",
                     per_run(exports_after_cycle.allocations, kRuns), "", kNoLimit});
  figures.push_back({"bytes allocated per 801 after a cycle",
                     per_run(static_cast<long long>(exports_after_cycle.requested_bytes), kRuns),
                     "B", kNoLimit});

  Export801 between_cycles;
  figures.push_back({"allocations per 801 between cycles",
                     per_run(count_runs(between_cycles, kRuns).allocations, kRuns), "", kNoLimit});
  Fetch803 fetch;
  figures.push_back({"allocations per 803 between cycles",
                     per_run(count_runs(fetch, kRuns).allocations, kRuns), "", kNoLimit});
  return figures;
}

std::string floor_mismatch() {
  RebuildFloor rebuild_floor;
  Json::Value rendered;
  view::render(varied_record_a(), rendered);
  if (rebuild_floor.view != rendered) return "the rebuild floor's view differs from the view";
  rebuild_floor.run();
  view::render(varied_record_b(), rendered);
  if (rebuild_floor.view != rendered) return "the rebuild floor's view differs after a rebuild";

  Export801AfterCycle device;
  ExportFloor export_floor;
  device.run();
  export_floor.run();
  if (device.length < 0 ||
      std::string(device.out.data(), static_cast<std::size_t>(device.length)) !=
          std::string(export_floor.out.data(), export_floor.length)) {
    return "the export floor's text differs from code 801's";
  }
  return {};
}

}  // namespace kv::bench

/*
 * Measures the heap work of the bench cases with the process-wide counter and returns it as named
 * figures, then compares the floors' output with that of the cases they stand beside. The order
 * matters in heap_figures(): the text plan is built under the counter first, because it is made
 * once per process, and the warm-up follows so that later figures carry no one-time setup. Each
 * measured object is either built inside the counted block, when its own heap is the figure, or
 * before it, when only its runs are.
 */
#include "bench/budget.h"

#include <algorithm>
#include <memory>
#include <string>

#include "bench/cases.h"
#include "bench/floors.h"
#include "bench/heap_count.h"
#include "bench/records.h"
#include "view/render.h"
#include "view/view_text.h"

namespace kv::bench {
namespace {

// Zero cannot serve as "no goal", because it is a real limit here: the polling figures must show
// no allocations at all.
constexpr long long kNoLimit = -1;
constexpr long long kDeviceHeapLimit = 64 * 1024;
// A device that is only asked for 801 holds its text and no view: on the controller (32-bit)
// and on x86-64.
constexpr long long kTextOnlyDeviceHeapLimit = (sizeof(void*) == 4 ? 32 : 40) * 1024;

// One device from creation (as the host's create() makes it) to its first fetch after its
// first completed cycle, so that the figures after it count nothing that a process sets up
// once (standard output's buffer, the time zone).
void warm_up_process() {
  auto host = std::make_unique<QuietDevice>();
  fill_varied_answers(host->device);
  PollingCycle cycle;
  std::vector<char> out(kTextCapacity);
  host->complete_cycle_with(varied_record_a());
  // The text is fetched both before and after the view is handed out, since the two states take
  // different export paths.
  host->fetch_text(out.data(), kTextCapacity);
  host->fetch_view();
  host->fetch_text(out.data(), kTextCapacity);
}

// `cycle` also includes what RefreshStatus allocates, so it can exceed the sum over the answers.
struct CycleCounts {
  long most_per_answer = 0;  // answers that issue the next request
  long completing_answer = 0;
  long cycle = 0;
};

// Drives the cycle by hand instead of calling run(), so that the counter can be read around each
// answer. A nonzero result means the chain goes on and zero means the cycle is complete; the loop
// has no other way out.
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
    // The completing answer has already left the loop, so its allocations do not enter this
    // maximum.
    counts.most_per_answer = std::max(counts.most_per_answer, allocations);
  }
  heap::stop_counting();
  counts.cycle = (heap::now() - start).allocations;
  return counts;
}

// The case arrives already constructed, so the heap taken by its constructor stays out of the
// counts.
template <class Case>
heap::Counts count_runs(Case& warm, int runs) {
  return heap::count([&] {
    for (int i = 0; i < runs; ++i) warm.run();
  });
}

// Rounds to the nearest whole number, halves up, for totals that are not negative: with 16 runs,
// 40 gives 48 / 16 = 3 and 39 gives 47 / 16 = 2. A total below 8 therefore shows as 0, so a zero
// here does not prove that no run allocated.
long long per_run(long long total, int runs) {
  return (total + runs / 2) / runs;
}

}  // namespace

std::vector<Figure> heap_figures() {
  // What the view text's plan (every name and fixed text quoted, the members in order) holds,
  // once per process for all devices.
  const heap::Counts text_plan = heap::count([] { view::longest_view_text(); });
  warm_up_process();
  std::vector<Figure> figures;

  PollingCycle cycle;
  const CycleCounts cycle_counts = count_cycle(cycle);
  figures.push_back(
      {"allocations per answer (most, steps 11..57)", cycle_counts.most_per_answer, "", 0});
  figures.push_back({"allocations in the completing answer (RoundDone, quiet host)",
                     cycle_counts.completing_answer, "", 0});
  figures.push_back({"allocations per polling cycle", cycle_counts.cycle, "", 0});

  // Declared outside the counted block so that the device is still alive when counting stops;
  // otherwise its blocks would be released and held_bytes() would not show them.
  std::unique_ptr<QuietDevice> fresh;
  const heap::Counts created = heap::count([&] { fresh = std::make_unique<QuietDevice>(); });
  // Runs between the two counts, so whatever the completion allocates is in neither of them, nor
  // in their sum below.
  fresh->complete_cycle_with(varied_record_a());
  const heap::Counts first_rebuild = heap::count([&] { fresh->fetch_view(); });
  figures.push_back({"allocations in the first rebuild", first_rebuild.allocations, "", kNoLimit});
  figures.push_back({"heap held by one device after its first rebuild (803)",
                     created.held_bytes() + first_rebuild.held_bytes(), "B", kDeviceHeapLimit});

  // Allocated before counting starts, so that the caller's 65,536-byte buffer is not charged to
  // the device.
  std::vector<char> out(kTextCapacity);
  std::unique_ptr<QuietDevice> both;
  // Unlike the sum above, this single count also covers the completion of the cycle.
  const heap::Counts view_and_text = heap::count([&] {
    both = std::make_unique<QuietDevice>();
    both->complete_cycle_with(varied_record_a());
    both->fetch_view();
    both->fetch_text(out.data(), kTextCapacity);
  });
  figures.push_back({"heap held by one device after its first rebuild (803) and 801 (no text kept)",
                     view_and_text.held_bytes(), "B", kDeviceHeapLimit});

  std::unique_ptr<QuietDevice> exported;
  const heap::Counts first_export = heap::count([&] {
    exported = std::make_unique<QuietDevice>();
    exported->complete_cycle_with(varied_record_a());
    // fetch_view() must not be called on this device before the count ends, or the figure would no
    // longer describe a device used for text alone.
    exported->fetch_text(out.data(), kTextCapacity);
  });
  figures.push_back({"heap held by one device used only through 801 (text kept, no view)",
                     first_export.held_bytes(), "B", kTextOnlyDeviceHeapLimit});
  figures.push_back({"  of which the device object", static_cast<long long>(sizeof(KV7120PD9HX2)),
                     "B", kNoLimit});
  figures.push_back({"  of which the room kept for the text (the longest text)",
                     static_cast<long long>(view::longest_view_text()), "B", kNoLimit});
  // This second fetch runs outside the count and serves only to obtain the length.
  figures.push_back(
      {"  the text's length", exported->fetch_text(out.data(), kTextCapacity), "B", kNoLimit});
  figures.push_back({"view text plan, once per process", text_plan.held_bytes(), "B", kNoLimit});

  // An even number, so that a case alternating between the two varied records runs each of them
  // equally often, 8 times.
  constexpr int kRuns = 16;
  Rebuild rebuild;
  const heap::Counts rebuilds = count_runs(rebuild, kRuns);
  figures.push_back(
      {"allocations per rebuild", per_run(rebuilds.allocations, kRuns), "", kNoLimit});
  figures.push_back({"bytes allocated per rebuild",
                     per_run(static_cast<long long>(rebuilds.requested_bytes), kRuns), "B",
                     kNoLimit});

  // Counted over the same number of runs as the rebuilds above, so that the two averages can be
  // read side by side.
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

  Export801AfterCycleHandedOut handed_out;
  const heap::Counts exports_handed_out = count_runs(handed_out, kRuns);
  figures.push_back({"allocations per 801 after a cycle, the view handed out",
                     per_run(exports_handed_out.allocations, kRuns), "", kNoLimit});

  Export801 between_cycles;
  figures.push_back({"allocations per 801 between cycles",
                     per_run(count_runs(between_cycles, kRuns).allocations, kRuns), "", kNoLimit});
  Fetch803 fetch;
  figures.push_back({"allocations per 803 between cycles",
                     per_run(count_runs(fetch, kRuns).allocations, kRuns), "", kNoLimit});
  return figures;
}

std::string floor_mismatch() {
  // A new floor must already hold the view of record a, and its first run must turn that into the
  // view of record b. Checking both states covers both of its plans.
  RebuildFloor rebuild_floor;
  Json::Value rendered;
  view::render(varied_record_a(), rendered);
  if (rebuild_floor.view != rendered) return "the rebuild floor's view differs from the view";
  rebuild_floor.run();
  view::render(varied_record_b(), rendered);
  if (rebuild_floor.view != rendered) return "the rebuild floor's view differs after a rebuild";

  Export801AfterCycle text_only;
  Export801AfterCycleHandedOut handed_out;
  ExportFloor export_floor;
  // Two runs cover both records. The three objects alternate independently, so each must run
  // exactly once per pass; an extra run of one would compare texts of different records.
  for (int run = 0; run < 2; ++run) {
    text_only.run();
    handed_out.run();
    export_floor.run();
    const std::string floor_text(export_floor.out.data(), export_floor.length);
    // The sign is tested first because a negative length cast to size_t would become a huge count
    // for the string constructor.
    if (text_only.length < 0 ||
        std::string(text_only.out.data(), static_cast<std::size_t>(text_only.length)) !=
            floor_text) {
      return "the export floor's text differs from code 801's";
    }
    if (handed_out.length < 0 ||
        std::string(handed_out.out.data(), static_cast<std::size_t>(handed_out.length)) !=
            floor_text) {
      return "the export floor's text differs from code 801's once 803 handed the view out";
    }
  }
  return {};
}

}  // namespace kv::bench

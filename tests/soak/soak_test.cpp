// The soak: 2,000 polling cycles and 500 commands against the simulator with 5 % of the
// answers dropped and 1 % corrupted, spread over lanes that run side by side (each a device
// of the plug-in on a simulator of its own), so that the waits for lost answers overlap.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/soak/heap_usage.h"
#include "tests/soak/soak_lane.h"

namespace kv::test {
namespace {

constexpr int kLanes = 8;
constexpr int kCycles = 2000;
constexpr int kCommands = 504;     // 63 per lane
constexpr int kWarmUpCycles = 25;  // per lane: what comes before the first memory figure
// Live heap may move by a few allocations that happen to be alive at the moment of measuring.
constexpr long kHeapSlackBytes = 16 * 1024;

void run_lanes(std::vector<std::unique_ptr<SoakLane>>& lanes, int cycles, int commands) {
  std::vector<std::thread> threads;
  for (auto& lane : lanes)
    threads.emplace_back([&lane, cycles, commands] { lane->run(cycles, commands); });
  for (std::thread& thread : threads) thread.join();
}

TEST(Soak, CyclesAndCommandsOverALossyLine) {
  constexpr int kLaneCycles = kCycles / kLanes;
  constexpr int kLaneCommands = kCommands / kLanes;
  static_assert(kLaneCycles * kLanes >= 2000 && kLaneCommands * kLanes >= 500, "the soak's size");
  // The lanes run in three stretches; memory is measured after each.
  constexpr int kStretchCycles[] = {
      kWarmUpCycles, (kLaneCycles - kWarmUpCycles) / 2,
      kLaneCycles - kWarmUpCycles - (kLaneCycles - kWarmUpCycles) / 2};

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<SoakLane>> lanes;
  struct Sample {
    int cycles;
    std::size_t heap;
    std::size_t resident;
  };
  std::vector<Sample> samples;
  {
    CapturedStdout quiet;
    const std::vector<unsigned char> reference = reference_record();
    ASSERT_EQ(reference.size(), 657u);
    for (int i = 0; i < kLanes; ++i) {
      lanes.push_back(std::make_unique<SoakLane>(i, reference));
    }
    int cycles_so_far = 0;
    for (int stretch : kStretchCycles) {
      const int commands = kLaneCommands * (cycles_so_far + stretch) / kLaneCycles -
                           kLaneCommands * cycles_so_far / kLaneCycles;
      run_lanes(lanes, stretch, commands);
      cycles_so_far += stretch;
      samples.push_back({cycles_so_far * kLanes, heap_in_use(), resident_bytes()});
    }
    for (auto& lane : lanes) lane->finish();
  }

  LaneFigures total;
  for (const auto& lane : lanes) {
    for (const std::string& problem : lane->problems()) ADD_FAILURE() << problem;
    const LaneFigures& f = lane->figures();
    total.cycles += f.cycles;
    total.completed += f.completed;
    total.failed += f.failed;
    total.commands += f.commands;
    total.confirmed += f.confirmed;
    total.not_confirmed += f.not_confirmed;
    total.no_answer += f.no_answer;
    total.view_fetches += f.view_fetches;
    total.simulator_requests += f.simulator_requests;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "soak: %d lanes, %.1f s\n"
      "  cycles %d: %d published, %d stopped at a lost answer\n"
      "  commands %d: %d confirmed, %d not confirmed, %d no answer\n"
      "  view fetches %d, requests the simulators read %d\n",
      kLanes, seconds, total.cycles, total.completed, total.failed, total.commands, total.confirmed,
      total.not_confirmed, total.no_answer, total.view_fetches, total.simulator_requests);
  for (const Sample& sample : samples) {
    std::printf("  after %4d cycles: heap in use %zu B (%+ld B), resident %zu KiB\n", sample.cycles,
                sample.heap,
                static_cast<long>(sample.heap) - static_cast<long>(samples.front().heap),
                sample.resident / 1024);
  }

  EXPECT_GE(total.cycles, 2000);
  EXPECT_GE(total.commands, 500);
  EXPECT_EQ(total.completed + total.failed, total.cycles);
  EXPECT_EQ(total.confirmed + total.not_confirmed + total.no_answer, total.commands);
  // Faults at these rates stop some cycles and leave most to complete.
  EXPECT_GT(total.failed, 0);
  EXPECT_GT(total.completed, total.cycles / 2);
  for (const Sample& sample : samples) {
    EXPECT_LE(static_cast<long>(sample.heap) - static_cast<long>(samples.front().heap),
              kHeapSlackBytes)
        << "heap grows after the first cycles, measured after " << sample.cycles << " cycles";
  }
}

}  // namespace
}  // namespace kv::test

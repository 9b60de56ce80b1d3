// Commands at the top of the scheduler, in process against the simulator: a cycle that yields
// between two exchanges and goes on where it stopped, and commands from another thread that
// reach their unit (or are refused) through the queue, with the outcome told back.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/host/command_queue.h"
#include "app/host/unit_scheduler.h"
#include "tests/app/app_fixture.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// Long beside a sound exchange on a loaded machine.
constexpr int kTimeoutMs = 1000;

TEST(YieldingCycle, GoesOnWhereItStoppedAndCompletesAsAWholeCycleWould) {
  sim::BackgroundSimulator simulator({});
  app::HostSession session(setup_on(simulator, kTimeoutMs));
  ASSERT_FALSE(session.open_line());
  CapturedStdout plugin_lines;
  session.start_cycle();
  int asked = 0;
  const app::CycleReport paused = session.run_cycle([&] { return ++asked == 11; });
  EXPECT_EQ(paused.run.status, app::RunOutcome::Status::yielded);
  EXPECT_EQ(paused.run.exchanges, 10);
  EXPECT_FALSE(paused.completed);
  const app::CycleReport resumed = session.run_cycle();
  ASSERT_TRUE(resumed.completed) << app::describe(resumed.run.failure);
  EXPECT_EQ(resumed.run.exchanges, 48);
  EXPECT_EQ(session.services().publications(), 1u);
  EXPECT_EQ(parse_view(session.view_text().value_or(""))["室内温度"].asDouble(), 23.5);
  simulator.stop();
  EXPECT_EQ(simulator.requests(), 48) << "no block asked twice, none left out";
}

// A sink that hands the queue a command for unit-b as soon as unit-a has completed a cycle,
// from a thread of its own, as the MQTT sink does.
class CommandingSink : public app::CycleSink {
 public:
  explicit CommandingSink(app::CommandEntry& entry) : commands(entry) {}
  bool cycle_completed(const app::CompletedCycle& cycle) override {
    if (cycle.unit == "unit-a" && !sent.exchange(true)) {
      std::thread([this] {
        commands.submit("unit-b", app::UnitCommand::temperature(235), "from the test",
                        [this](const app::CommandAnswer& answer) { told = answer; });
        commands.submit("unit-c", app::UnitCommand::switch_off(), "from the test",
                        [this](const app::CommandAnswer& answer) { refused = answer; });
      }).join();
    }
    return true;
  }
  app::CommandEntry& commands;
  std::atomic<bool> sent{false};
  app::CommandAnswer told;
  app::CommandAnswer refused;
};

TEST(SchedulerCommands, AQueuedCommandReachesItsUnitBetweenTwoExchanges) {
  sim::SimulatorOptions options;
  options.slaves = {1, 2};
  sim::BackgroundSimulator simulator(options);
  std::vector<app::UnitSetup> units(2);
  units[0].name = "unit-a";
  units[0].session = setup_on(simulator, kTimeoutMs);
  units[0].session.line.slave = 1;
  units[1].name = "unit-b";
  units[1].session = setup_on(simulator, kTimeoutMs);
  units[1].session.line.slave = 2;
  CapturedStdout plugin_lines;
  app::UnitScheduler scheduler(kPluginPath, units[0].session.line, units, app::Log(), {});
  app::CommandQueue queue;
  CommandingSink sink(queue);
  scheduler.take_commands(queue);
  scheduler.add_sink(sink);
  ASSERT_FALSE(scheduler.open_line());
  // Round 1: unit-a completes, unit-b's cycle yields at its first exchange to the command and
  // is abandoned by it. Round 2: both complete.
  EXPECT_EQ(scheduler.run(true, 2, 0ms), 0);
  ASSERT_TRUE(sink.told.outcome);
  EXPECT_EQ(*sink.told.outcome, app::CommandOutcome::confirmed);
  EXPECT_FALSE(sink.refused.outcome);
  EXPECT_EQ(sink.refused.refusal, "no unit named unit-c");
  simulator.stop();
  EXPECT_EQ(simulator.unit(2).holding_register(40), 235);
  EXPECT_EQ(simulator.unit(1).holding_register(40), 230) << "the simulator's own setting";
}

// Commands for one unit, from a thread of its own, as fast as the queue takes them: a flood
// such as MQTT "set" messages every moment. It counts what the poller told the sinks.
class FloodingSink : public app::CycleSink {
 public:
  FloodingSink(app::CommandEntry& entry, std::string flooded) : commands(entry), unit(flooded) {
    flood = std::thread([this] {
      const auto until = std::chrono::steady_clock::now() + 120s;  // a bound, never reached
      while (!done && std::chrono::steady_clock::now() < until) {
        if (commands.submit(unit, app::UnitCommand::temperature(240), "from the test", {})) {
          ++submitted;
        } else {
          std::this_thread::sleep_for(1ms);
        }
      }
    });
  }
  ~FloodingSink() override {
    done = true;
    flood.join();
  }
  bool cycle_completed(const app::CompletedCycle& cycle) override {
    if (cycle.unit == unit) ++completed;
    return true;
  }
  void cycle_ended(const app::CycleEnd& end) override {
    if (end.unit != unit) return;
    if (end.result == app::CycleResult::failed) ++failed;
    if (offline && offline_after < 0) offline_after = failed;
  }
  void unit_availability(const std::string& name, bool online) override {
    if (name == unit) offline = !online;
  }

  app::CommandEntry& commands;
  const std::string unit;
  std::atomic<bool> done{false};
  std::atomic<int> submitted{0};
  int completed = 0;
  int failed = 0;
  bool offline = false;
  int offline_after = -1;  // failed cycles when the unit was said offline
  std::thread flood;
};

struct FloodCase {
  const char* name;
  bool failing;  // the unit never answers the last block of its cycle (registers 276..279)
};

class CommandFlood : public ::testing::TestWithParam<FloodCase> {};

// A flood of commands for a unit abandons its cycle once a round at most: an answering unit
// still completes a cycle every round, and one whose cycles fail goes offline after 3 failed
// rounds as it would without commands.
TEST_P(CommandFlood, NeverKeepsAUnitFromItsCycles) {
  const int rounds = GetParam().failing ? 3 : 5;
  sim::SimulatorOptions options;
  options.slaves = {1};
  if (GetParam().failing) {
    options.faults.drop = 1;
    options.faults.address = 276;
  }
  sim::BackgroundSimulator simulator(options);
  std::vector<app::UnitSetup> units(1);
  units[0].name = "unit-a";
  units[0].session = setup_on(simulator, GetParam().failing ? 200 : kTimeoutMs, 0);
  app::CommandQueue queue;
  FloodingSink sink(queue, "unit-a");
  int status = -1;
  {
    CapturedStdout plugin_lines;
    app::UnitScheduler scheduler(kPluginPath, units[0].session.line, units, app::Log(), {});
    ASSERT_FALSE(scheduler.open_line());
    scheduler.take_commands(queue);
    scheduler.add_sink(sink);
    status = scheduler.run(true, rounds, 0ms);
    sink.done = true;
  }
  EXPECT_GT(sink.submitted, rounds) << "commands came all along";
  if (GetParam().failing) {
    EXPECT_EQ(status, 1);
    EXPECT_EQ(sink.completed, 0);
    EXPECT_EQ(sink.offline_after, 3) << "offline after 3 failed rounds, as without commands";
  } else {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sink.completed, rounds) << "a completed cycle in every round";
    EXPECT_EQ(sink.failed, 0);
  }
  simulator.stop();
  EXPECT_EQ(simulator.unit(1).holding_register(40), 240) << "the commands reached the unit";
}

const FloodCase kFloods[] = {
    {"answering_unit", false},
    {"failing_unit", true},
};
INSTANTIATE_TEST_SUITE_P(Scheduler, CommandFlood, ::testing::ValuesIn(kFloods), CaseName());

}  // namespace
}  // namespace kv::test

// Answers that come late by any multiple of the response timeout: a cycle either completes
// with every block holding the answer to its own request, or fails; a command is confirmed
// only by the answer to its own write.
#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "app/store/record_store.h"
#include "tests/app/app_fixture.h"
#include "tests/support/host/temporary_folder.h"

namespace kv::test {
namespace {

using ::kv::test::PrintTo;  // found for the cases declared here

// Short, so that five timeouts pass quickly, yet long beside a sound answer on a loaded
// machine (and longer under the emulator of a cross build, where every answer is slower):
// whatever the timing, the properties checked hold.
const int kTimeoutMs = *kEmulator[0] != '\0' ? 600 : 250;
// Step 50 reads registers 174..181; steps 51 and 52 read eight registers each as well, so a
// late answer taken for the next request would fit it.
constexpr int kLateBlockAddress = 174;
constexpr int kTemperatureSettingRegister = 40;
constexpr std::size_t kBlocksEnd = 650;  // the completion time follows

struct LateCase {
  const char* name;
  double timeouts;  // how late the one answer comes, in response timeouts
};

void PrintTo(const LateCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const LateCase kLateAnswers[] = {
  {"half",             0.5},
  {"one_and_a_half",   1.5},
  {"just_past_two",    2.05},
  {"two_point_three",  2.3},
  {"two_point_six",    2.6},
  {"two_point_nine",   2.9},
  {"three_and_a_half", 3.5},
  {"five",             5.0},
};
// clang-format on

sim::SimulatorOptions late_once(int address, double timeouts) {
  sim::SimulatorOptions options;
  options.faults.address = address;
  options.faults.limit = 1;
  options.faults.delay_ms = static_cast<int>(std::lround(timeouts * kTimeoutMs));
  return options;
}

std::vector<unsigned char> blocks_of(std::vector<unsigned char> record) {
  if (record.size() > kBlocksEnd) record.resize(kBlocksEnd);
  return record;
}

// One cycle against a unit without faults: its blocks, and its view without the update time.
struct FaultFree {
  std::vector<unsigned char> blocks;
  std::string view;
};

std::string view_without_time(const std::string& text) {
  Json::Value view = parse_view(text);
  view.removeMember("更新时间");
  return view.toStyledString();
}

FaultFree fault_free_cycle() {
  sim::BackgroundSimulator simulator({});
  app::HostSession session(setup_on(simulator, 1000, 0));
  EXPECT_FALSE(session.open_line());
  EXPECT_TRUE(session.poll_cycle().completed);
  return {blocks_of(session.services().latest_record()),
          view_without_time(session.view_text().value_or(""))};
}

struct HistoryFolder : TemporaryFolder {
  HistoryFolder() : TemporaryFolder("kvhost-late") {}
  std::vector<std::string> records() const {
    std::vector<std::string> files;
    for (const std::string& name : entry_names(path)) {
      if (name[0] != '.') files.push_back(*this / name);
    }
    return files;
  }
};

std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class LateAnswer : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateAnswer, NeverPublishesOrStoresABlockOfAnotherRequest) {
  const FaultFree reference = fault_free_cycle();
  const std::vector<unsigned char>& expected = reference.blocks;
  ASSERT_EQ(expected.size(), kBlocksEnd);

  sim::BackgroundSimulator simulator(late_once(kLateBlockAddress, GetParam().timeouts));
  HistoryFolder history;
  app::SessionSetup setup = setup_on(simulator, kTimeoutMs, 1);
  std::string store_error;
  const std::unique_ptr<app::RecordStore> store =
      app::open_record_store(history.path, app::StoreAccess::store, {}, store_error);
  ASSERT_TRUE(store) << store_error;
  setup.history = {store.get(), "slave-1", 1};
  app::HostSession session(setup);
  ASSERT_FALSE(session.open_line());

  CapturedStdout plugin_lines;
  int completed = 0;
  for (int cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const unsigned published_before = session.services().publications();
    const app::CycleReport report = session.poll_cycle();
    if (!report.completed) {
      EXPECT_EQ(report.run.status, app::RunOutcome::Status::failed);
      EXPECT_EQ(session.services().publications(), published_before);
      continue;
    }
    ++completed;
    EXPECT_EQ(blocks_of(session.services().latest_record()), expected);
    EXPECT_EQ(view_without_time(session.view_text().value_or("")), reference.view);
    if (cycle == 1 && GetParam().timeouts < 1) {
      EXPECT_EQ(report.run.exchanges, 48);
    }
  }
  // The fault strikes once: the line is in step again for the cycles after it.
  EXPECT_GE(completed, 2);
  const std::vector<std::string> stored = history.records();
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(completed));
  for (const std::string& file : stored) {
    EXPECT_EQ(blocks_of(file_bytes(file)), expected) << file;
  }
}

TEST_P(LateAnswer, NeverConfirmsACommandByAnotherWritesAnswer) {
  sim::BackgroundSimulator simulator(late_once(kTemperatureSettingRegister, GetParam().timeouts));
  app::HostSession session(setup_on(simulator, kTimeoutMs, 1));
  ASSERT_FALSE(session.open_line());

  // Register 40 := 241 (its answer late), then := 242 at once: an answer out of step would
  // confirm or refuse the second write with the echo of the first.
  const app::CommandReport first = session.command(206, {kTemperatureSettingRegister, 0, 241, 0});
  const app::CommandReport second = session.command(206, {kTemperatureSettingRegister, 0, 242, 0});
  for (const app::CommandReport* report : {&first, &second}) {
    EXPECT_NE(report->outcome, app::CommandOutcome::not_confirmed)
        << app::describe(report->run.failure);
    EXPECT_NE(report->outcome, app::CommandOutcome::rejected);
  }
  if (GetParam().timeouts < 1) {
    EXPECT_EQ(first.outcome, app::CommandOutcome::confirmed);
  }
  const app::CycleReport after = session.poll_cycle();
  simulator.stop();
  if (second.outcome == app::CommandOutcome::confirmed) {
    EXPECT_EQ(simulator.unit().holding_register(kTemperatureSettingRegister), 242);
  }
  if (after.completed) {
    EXPECT_EQ(parse_view(session.view_text().value_or(""))["温度设置"].asDouble(),
              simulator.unit().holding_register(kTemperatureSettingRegister));
  }
}

// A master that gave up and went (a run that ended) leaves its answer due on the line: the
// next master's write must not be judged by that echo.
TEST(LateAnswerOfAnEarlierMaster, NeverJudgesTheNextMastersCommand) {
  sim::BackgroundSimulator simulator(late_once(kTemperatureSettingRegister, 2.3));
  {
    app::HostSession earlier(setup_on(simulator, kTimeoutMs, 0));
    ASSERT_FALSE(earlier.open_line());
    EXPECT_EQ(earlier.command(206, {kTemperatureSettingRegister, 0, 241, 0}).outcome,
              app::CommandOutcome::no_answer);
  }
  app::HostSession next(setup_on(simulator, kTimeoutMs, 1));
  ASSERT_FALSE(next.open_line());
  const app::CommandReport report = next.command(206, {kTemperatureSettingRegister, 0, 242, 0});
  EXPECT_NE(report.outcome, app::CommandOutcome::not_confirmed) << "judged by the echo of 241";
  simulator.stop();
  if (report.outcome == app::CommandOutcome::confirmed) {
    EXPECT_EQ(simulator.unit().holding_register(kTemperatureSettingRegister), 242);
  }
}

INSTANTIATE_TEST_SUITE_P(Line, LateAnswer, ::testing::ValuesIn(kLateAnswers), CaseName());

}  // namespace
}  // namespace kv::test

// An answer passed twice by a repeater or gateway, at several places of a cycle and after a
// short or a long gap: no record built on an answer out of step is published or stored. On
// RTU framing the cycle it strikes is abandoned; over Modbus TCP the copy carries the id of
// a request already answered and is discarded.
#include <fstream>
#include <iterator>

#include "app/store/record_store.h"
#include "tests/app/app_fixture.h"
#include "tests/app/repeater.h"
#include "tests/support/host/temporary_folder.h"

namespace kv::test {
namespace {

using ::kv::test::PrintTo;  // found for the cases declared here

// Long beside a sound answer on a loaded machine or under an emulator, short enough for the
// doubt's quiet times to pass quickly.
const int kTimeoutMs = *kEmulator[0] != '\0' ? 600 : 300;
// Each answer takes this long on the way, as on a slow line: a cycle lasts about 48 of these,
// so that a copy 60 ms late lands a dozen answers on.
constexpr int kPaceMs = 5;
constexpr std::size_t kBlocksEnd = 650;  // the completion time follows
constexpr int kCycleAnswers = 48;

struct DuplicateCase {
  std::string name;
  sim::Transport transport;
  int repeated;  // which answer of the first cycle comes twice
  int gap_ms;
};

void PrintTo(const DuplicateCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<DuplicateCase> duplicate_cases() {
  const std::pair<const char*, sim::Transport> transports[] = {
      {"serial", sim::Transport::pty},
      {"rtu_over_tcp", sim::Transport::rtu_over_tcp},
      {"modbus_tcp", sim::Transport::modbus_tcp}};
  std::vector<DuplicateCase> cases;
  for (const auto& [transport_name, transport] : transports) {
    for (int repeated : {2, 13, 24, 40, 47, 48}) {
      for (int gap_ms : {5, 60}) {
        cases.push_back({std::string(transport_name) + "_answer_" + std::to_string(repeated) +
                             "_again_after_" + std::to_string(gap_ms) + "_ms",
                         transport, repeated, gap_ms});
      }
    }
  }
  return cases;
}

std::vector<unsigned char> blocks_of(std::vector<unsigned char> record) {
  if (record.size() > kBlocksEnd) record.resize(kBlocksEnd);
  return record;
}

std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The blocks of a cycle against a unit without faults.
const std::vector<unsigned char>& fault_free_blocks() {
  static const std::vector<unsigned char> blocks = [] {
    sim::BackgroundSimulator simulator({});
    app::HostSession session(setup_on(simulator, 1000, 0));
    EXPECT_FALSE(session.open_line());
    EXPECT_TRUE(session.poll_cycle().completed);
    return blocks_of(session.services().latest_record());
  }();
  return blocks;
}

app::SessionSetup setup_through(const Repeater& repeater, const DuplicateCase& c,
                                const sim::BackgroundSimulator& simulator) {
  app::SessionSetup setup = setup_over(c.transport, simulator, kTimeoutMs, 1);
  if (c.transport == sim::Transport::pty) {
    setup.line.port = repeater.port();
  } else {
    setup.line.gateway = "127.0.0.1:" + std::to_string(repeater.tcp_port());
  }
  return setup;
}

class DuplicateAnswer : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(DuplicateAnswer, NeverPublishesOrStoresARecordOutOfStep) {
  const DuplicateCase& c = GetParam();
  const std::vector<unsigned char>& expected = fault_free_blocks();
  ASSERT_EQ(expected.size(), kBlocksEnd);

  sim::BackgroundSimulator simulator({}, c.transport);
  Repeater repeater(simulator, c.transport, c.repeated, c.gap_ms, kPaceMs);
  TemporaryFolder history("kvhost-duplicate");
  std::string store_error;
  const std::unique_ptr<app::RecordStore> store =
      app::open_record_store(history.path, app::StoreAccess::store, {}, store_error);
  ASSERT_TRUE(store) << store_error;
  app::SessionSetup setup = setup_through(repeater, c, simulator);
  setup.history = {store.get(), "slave-1", 1};
  app::HostSession session(setup);
  ASSERT_FALSE(session.open_line());

  CapturedStdout plugin_lines;
  std::vector<bool> completed;
  for (int cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const unsigned published_before = session.services().publications();
    const app::CycleReport report = session.poll_cycle();
    completed.push_back(report.completed);
    if (!report.completed) {
      EXPECT_EQ(session.services().publications(), published_before);
      continue;
    }
    EXPECT_EQ(blocks_of(session.services().latest_record()), expected);
  }
  EXPECT_TRUE(repeater.repeated_once());
  int stored = 0;
  for (const std::string& name : entry_names(history.path)) {
    if (name[0] == '.') continue;
    ++stored;
    EXPECT_EQ(blocks_of(file_bytes(history / name)), expected) << name;
  }
  EXPECT_EQ(stored, std::count(completed.begin(), completed.end(), true));

  if (c.transport == sim::Transport::modbus_tcp) {
    // The copy is another request's answer by its id: discarded, and nothing else is lost.
    EXPECT_EQ(completed, std::vector<bool>(3, true));
    if (c.repeated < kCycleAnswers) {
      EXPECT_EQ(session.line().statistics().stale_answers, 1u);
    }
    return;
  }
  // The cycle the copy lands in (the first, or the next when it comes after the first ended) is
  // the only one abandoned: the line is in step again after it.
  EXPECT_LE(std::count(completed.begin(), completed.end(), false), 1);
  EXPECT_TRUE(completed[2]);
  // A copy early in the cycle strikes the cycle itself.
  if (c.repeated <= 24) {
    EXPECT_FALSE(completed[0]);
  }
}

INSTANTIATE_TEST_SUITE_P(Line, DuplicateAnswer, ::testing::ValuesIn(duplicate_cases()), CaseName());

// kvhost itself: a copy of an answer within the only cycle is a failed cycle, exit 1.
TEST(DuplicateAnswerRun, ExitsAsForAFailedCycle) {
  sim::BackgroundSimulator simulator({});
  Repeater repeater(simulator, sim::Transport::pty, 13, 5, kPaceMs);
  const ProcessResult result =
      run(with_plugin({"poll", "--port", repeater.port(), "--cycles", "1", "--timeout-ms",
                       std::to_string(kTimeoutMs), "--format", "none"}));
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("cycle 1 failed at step "), std::string::npos) << result.err;
}

// The simulator answers one request over Modbus TCP with another transaction id: that answer is
// no answer to it; the retry's is, and the cycle completes with every block its own.
TEST(StaleTransaction, IsDiscardedCountedAndRetried) {
  sim::SimulatorOptions options;
  options.faults.corrupt = 1;
  options.faults.address = 700;
  options.faults.limit = 1;
  sim::BackgroundSimulator simulator(options, sim::Transport::modbus_tcp);
  app::HostSession session(setup_over(sim::Transport::modbus_tcp, simulator, kTimeoutMs, 1));
  ASSERT_FALSE(session.open_line());
  CapturedStdout plugin_lines;
  const app::CycleReport report = session.poll_cycle();
  EXPECT_TRUE(report.completed) << app::describe(report.run.failure);
  EXPECT_EQ(blocks_of(session.services().latest_record()), fault_free_blocks());
  const app::LineStatistics& counts = session.line().statistics();
  EXPECT_EQ(counts.stale_answers, 1u);
  EXPECT_EQ(counts.timeouts, 1u);
  EXPECT_EQ(counts.retried, 1u);
}

}  // namespace
}  // namespace kv::test

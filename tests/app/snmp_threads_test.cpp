// The SNMP subagent's thread and the poller's, under ThreadSanitizer: the poller hands records,
// changes of availability and seeded alarms over while the subagent takes them, and the stop
// ends the subagent's thread by its deadline.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/snmp/snmp_agent.h"
#include "record/record.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

TEST(SnmpAgent, TakesWhatThePollerHandsOverAndStopsByItsDeadline) {
  char folder[] = "/tmp/kvhost-snmp-threads-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  app::SnmpSettings settings;
  settings.agentx = std::string("unix:") + folder + "/agentx.sock";  // no master there
  settings.arc = {1, 3, 6, 1, 4, 1, 32473, 7120};
  settings.site = "site1";
  app::SnmpAgent agent(settings, {{"crac-1", 1}, {"crac-2", 2}}, nullptr, app::Log());
  const std::vector<unsigned char> record(sizeof(KV7120PD9HX2_Data_t), 0);
  const std::string view = "{}";
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) agent.unit_availability("crac-2", i % 2 == 0);
  });
  agent.seed_alarms("crac-1", {{"filter_clogged", 1766072401}});
  for (int i = 0; i < 500; ++i) {
    const auto now = std::chrono::system_clock::now();
    const app::CompletedCycle cycle{"crac-1", 1, now, now, record, view};
    EXPECT_TRUE(agent.cycle_completed(cycle));
  }
  other.join();
  EXPECT_FALSE(agent.registered());
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  agent.finish_by(deadline);
  EXPECT_LE(std::chrono::steady_clock::now(), deadline + 100ms);
  rmdir(folder);
}

}  // namespace
}  // namespace kv::test

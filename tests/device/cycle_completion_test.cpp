/*
 * Ends a device's polling round by calling RoundDone directly, or by loading a cached record, and
 * checks what that leaves behind. The fixture's services object logs each host call as text and
 * keeps copies of published and stored records, so a test sets up the device, runs the completion
 * and compares log, flags and bytes. The order inside the completion matters: the time stamp must
 * be in the record before it is published and stored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/date_time/posix_time/time_parsers.hpp>

#include "smd/ttime.h"
#include "tests/support/device_fixture.h"

namespace kv::test {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

class CycleCompletion : public DeviceFixture {};

TEST(Ttime, KnownTimeGivesItsBytes) {
  const ttime_bytes bytes = get_ttime(time_from_string("2024-05-17 09:03:07"));
  // The year takes two bytes, low byte first: 0xE8 + 256 * 0x07 = 232 + 1792 = 2024.
  EXPECT_EQ(bytes, (ttime_bytes{0xE8, 0x07, 5, 17, 9, 3, 7}));
}

TEST_F(CycleCompletion, HostCallsComeInOrder) {
  // "a" has no value and must bring no call, while "b" is named twice and must be checked twice:
  // duplicates are not merged.
  device.ao_names = {"a", "b", "b"};
  device.ao_values = {{"b", 2.5f}};
  device.rule_values = {rule_value{"r1", 1.0f, 0}, rule_value{"r2", 2.0f, 0}};
  testing::internal::CaptureStdout();
  device.RoundDone();
  const std::string out = testing::internal::GetCapturedStdout();

  // The whole list is compared, so an extra, lost or moved call fails. 657 is the record length,
  // 650 bytes of data plus 7 of stamp.
  EXPECT_EQ(services.calls, (std::vector<std::string>{
                                "SendSP 5156 657 false",
                                "Reset",
                                "CheckAOReport b 2.5",
                                "CheckThreshold b [] 2.5 1",
                                "CheckAOReport b 2.5",
                                "CheckThreshold b [] 2.5 1",
                                "DoBatchCheckThreshold 2",
                                "SaveDeviceHistory 657",
                            }));
  EXPECT_EQ(out, "rvSize is 2\n");
  EXPECT_TRUE(device.rule_values.empty());
  EXPECT_TRUE(device.data_ready);
  EXPECT_TRUE(device.cycle_done);
  EXPECT_FALSE(device.cycle_fault);
}

TEST_F(CycleCompletion, EmptyRulesPrintCountZero) {
  testing::internal::CaptureStdout();
  device.RoundDone();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "rvSize is 0\n");
}

// The flag is overwritten with "either answer was true". The first case starts with it set and
// both answers false, and must end cleared.
TEST_F(CycleCompletion, ReportPendingReflectsOnlyThisCompletion) {
  const struct {
    bool held_before;
    bool ao_answer;
    bool batch_answer;
    bool expected;
  } cases[] = {
      {true, false, false, false}, {false, true, false, true},   {false, false, true, true},
      {true, true, true, true},    {false, false, false, false},
  };
  for (const auto& c : cases) {
    device.ao_names = {"t"};
    device.ao_values = {{"t", 1.0f}};
    services.ao_reports_answering_true =
        c.ao_answer ? std::vector<std::string>{"t"} : std::vector<std::string>{};
    services.batch_answer = c.batch_answer;
    device.report_pending = c.held_before;
    device.RoundDone();
    EXPECT_EQ(device.report_pending, c.expected) << c.held_before << c.ao_answer << c.batch_answer;
  }
}

TEST_F(CycleCompletion, StampsTheRecordWithUpdateTime) {
  device.RoundDone();
  // Stops here on a special value, which has no calendar date to compare.
  ASSERT_FALSE(device.update_time.is_special());
  const auto date = device.update_time.date();
  const auto clock = device.update_time.time_of_day();
  const unsigned char* stamp = device.record.bytes + 650;
  EXPECT_EQ(stamp[0] + 256 * stamp[1], static_cast<int>(date.year()));
  EXPECT_EQ(stamp[2], date.month().as_number());
  EXPECT_EQ(stamp[3], date.day().as_number());
  EXPECT_EQ(stamp[4], clock.hours());
  EXPECT_EQ(stamp[5], clock.minutes());
  EXPECT_EQ(stamp[6], clock.seconds());
  ASSERT_EQ(services.published.size(), 1u);
  EXPECT_EQ(services.published[0],
            std::vector<unsigned char>(device.record.bytes, device.record.bytes + 657));
  EXPECT_EQ(services.stored[0], services.published[0]);
}

TEST_F(CycleCompletion, CacheLoadTakesExactlyOneRecord) {
  // One byte more than a record, so the length 658 below is backed by real memory. The factor 7
  // makes neighbouring bytes differ, so a shifted copy would be noticed.
  std::vector<unsigned char> cached(658);
  for (std::size_t i = 0; i < cached.size(); ++i) cached[i] = static_cast<unsigned char>(i * 7);

  for (int length : {656, 658, 0, -1}) {
    EXPECT_EQ(device.LoadFromCache(cached.data(), length), 0) << length;
  }
  EXPECT_EQ(device.LoadFromCache(std::string(cached.begin(), cached.begin() + 656)), 0);
  EXPECT_FALSE(device.data_ready);
  EXPECT_TRUE(services.calls.empty());
  EXPECT_TRUE(device.update_time.is_not_a_date_time());
  // A refused load must not copy even part of the data: cached[5] is 35.
  EXPECT_EQ(device.record.bytes[5], 0);

  EXPECT_EQ(device.LoadFromCache(std::string(cached.begin(), cached.begin() + 657)), 1);
  EXPECT_TRUE(device.data_ready);
  // The comparison stops at 650 because the load writes a new stamp there. The cached bytes 198
  // and 205 would read as the year 52678.
  for (int i = 0; i < 650; ++i) ASSERT_EQ(device.record.bytes[i], cached[i]) << i;
  EXPECT_EQ(device.record.bytes[650] + 256 * device.record.bytes[651],
            static_cast<int>(device.update_time.date().year()));
  EXPECT_EQ(services.count("SendSP"), 1);
  EXPECT_EQ(services.count("SaveDeviceHistory"), 1);
}

}  // namespace
}  // namespace kv::test

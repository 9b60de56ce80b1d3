// Retention and resume of the history database go by the order of storing: clock steps are
// given as the times handed to the store, one store object per run of kvhost.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "app/store/history_retention.h"
#include "app/store/record_store.h"
#include "tests/history/history_fixture.h"

namespace kv::test {
namespace {

using app::Retention;

constexpr std::int64_t kT = 1715936587;  // 2024-05-17T09:03:07Z
constexpr std::int64_t kDay = 86400;

struct ClockCase {
  const char* name;
  std::optional<std::int64_t> newest_stored;
  std::vector<std::int64_t> times;  // of the records of the run
  std::int64_t now;                 // the storing clock after them
};

// clang-format off
const ClockCase kClocks[] = {
  {"a_first_run_follows_the_records",   std::nullopt, {kT, kT + 10, kT + 20},                          kT + 20},
  {"the_time_between_runs_not_counted", kT,           {kT + 400 * kDay, kT + 400 * kDay + 10},         kT + 10},
  {"a_clock_behind_the_newest_counts",  kT,           {kT - kDay, kT - kDay + 10},                     kT - kDay + 10},
  {"a_step_back_is_not_counted",        std::nullopt, {kT, kT + 10, kT + 10 - kDay, kT + 20 - kDay},   kT + 20},
  // Of the step forward, the first minute counts as time passing.
  {"back_and_forth_is_not_counted_twice", std::nullopt, {kT, kT + 10, kT + 10 - kDay, kT + 20},        kT + 70},
};
// clang-format on

TEST(StoringClock, GoesOnByTheTimeBetweenTheRecordsOfARun) {
  for (const ClockCase& c : kClocks) {
    app::StoringClock clock(c.newest_stored);
    for (const std::int64_t time : c.times) clock.stored(time);
    EXPECT_EQ(clock.now(), c.now) << c.name;
  }
}

struct RetentionCase {
  const char* name;
  Retention retention;
  std::vector<std::vector<std::int64_t>> runs;  // the times of each run's records
  std::vector<std::int64_t> kept;               // the times left, in the order of storing
};

// clang-format off
const RetentionCase kRetentions[] = {
  // A controller booting before its clock is set: the records just stored are the newest.
  {"keep_records_with_the_clock_a_day_back", {0, 5},
   {{kT, kT + 10, kT + 20, kT + 30, kT + 40}, {kT - kDay, kT - kDay + 10, kT - kDay + 20}},
   {kT + 30, kT + 40, kT - kDay, kT - kDay + 10, kT - kDay + 20}},
  // The clock 400 days ahead: nothing of the last 30 days before it ages.
  {"keep_days_with_the_clock_400_days_ahead", {30, 0},
   {{kT - 40 * kDay, kT - 10 * kDay, kT}, {kT + 400 * kDay, kT + 400 * kDay + 10}},
   {kT - 10 * kDay, kT, kT + 400 * kDay, kT + 400 * kDay + 10}},
  // Back from the future: the rows dated ahead are not the newest; they go with the older rows
  // they were stored after, not for their date.
  {"keep_days_after_the_clock_came_back", {30, 0},
   {{kT, kT + 10}, {kT + 400 * kDay}, {kT + 31 * kDay, kT + 31 * kDay + 10}},
   {kT + 400 * kDay, kT + 31 * kDay, kT + 31 * kDay + 10}},
  // A clock reset to 1970 ages nothing that was stored before it.
  {"keep_days_with_a_clock_reset_to_1970", {1, 0},
   {{kT, kT + 10}, {100, 110, 120}},
   {kT, kT + 10, 100, 110, 120}},
  {"keep_days_by_the_records_of_one_run", {1, 0},
   {{kT, kT + kDay / 2, kT + kDay + 60, kT + kDay + 120}},
   {kT + kDay / 2, kT + kDay + 60, kT + kDay + 120}},
};
// clang-format on

class RetentionByStoring : public ::testing::TestWithParam<RetentionCase> {};

TEST_P(RetentionByStoring, KeepsByTheOrderOfStoring) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  for (const std::vector<std::int64_t>& run : GetParam().runs) {
    std::string error;
    const std::unique_ptr<app::RecordStore> store =
        app::open_record_store(file, app::StoreAccess::store, GetParam().retention, error);
    ASSERT_TRUE(store) << error;
    for (const std::int64_t time : run) {
      const KV7120PD9HX2_Data_t record = measured_record(230, 500);
      EXPECT_FALSE(store->store("ahu-1", 1,
                                std::chrono::system_clock::time_point(std::chrono::seconds(time)),
                                record.bytes, kRecordSize));
    }
  }
  std::vector<std::string> kept;
  for (const std::int64_t time : GetParam().kept) kept.push_back(std::to_string(time));
  EXPECT_EQ(query_column(file, "SELECT time FROM records ORDER BY rowid"), kept);
  EXPECT_EQ(query_column(file, "SELECT records FROM units"),
            std::vector<std::string>{std::to_string(kept.size())});
}

INSTANTIATE_TEST_SUITE_P(History, RetentionByStoring, ::testing::ValuesIn(kRetentions),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(HistoryResume, TakesTheLastStoredRecordWhateverItsDate) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  std::string error;
  const std::unique_ptr<app::RecordStore> store =
      app::open_record_store(file, app::StoreAccess::store, {}, error);
  ASSERT_TRUE(store) << error;
  const auto at = [](std::int64_t time) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(time));
  };
  const KV7120PD9HX2_Data_t ahead = measured_record(300, 500);
  const KV7120PD9HX2_Data_t last = measured_record(231, 500);
  EXPECT_FALSE(store->store("ahu-1", 1, at(kT + 400 * kDay), ahead.bytes, kRecordSize));
  EXPECT_FALSE(store->store("ahu-1", 1, at(kT), last.bytes, kRecordSize));
  const std::optional<app::NewestRecord> newest = store->newest("ahu-1", error);
  ASSERT_TRUE(newest) << error;
  EXPECT_EQ(newest->bytes, std::vector<unsigned char>(last.bytes, last.bytes + kRecordSize));
}

}  // namespace
}  // namespace kv::test

// A chart's time cut into columns: the samples thinned to each column's first, lowest, highest
// and last value, and the alarm spans merged into at most one shape per column.
#include <gtest/gtest.h>

#include <cmath>

#include "app/history/trend_columns.h"

namespace kv::test {
namespace {

using Points = std::vector<std::pair<std::int64_t, double>>;

TEST(TimeColumns, CutTheRangeIntoEqualColumns) {
  const app::TimeColumns columns(1000, 1999, 10);  // 100 s each
  EXPECT_EQ(columns.of(999), 0u);
  EXPECT_EQ(columns.of(1000), 0u);
  EXPECT_EQ(columns.of(1099), 0u);
  EXPECT_EQ(columns.of(1100), 1u);
  EXPECT_EQ(columns.of(1999), 9u);
  EXPECT_EQ(columns.of(5000), 9u);
  EXPECT_EQ(columns.start(3), 1300);
  EXPECT_EQ(columns.end(3), 1400);
  EXPECT_EQ(columns.end(9), 2000);
}

TEST(ThinnedLine, KeepsEachColumnsFirstLowestHighestAndLastInTheirOrder) {
  const app::TimeColumns columns(0, 199, 2);
  app::ThinnedLine line(columns);
  // Column 0: a spike up and one down among flat values; column 1: one value; NaN passed over.
  for (const auto& [time, value] :
       Points{{0, 5}, {10, 5}, {20, 9}, {30, 5}, {40, 1}, {50, 5}, {60, 5}, {150, 7}}) {
    line.add(time, value);
  }
  line.add(160, std::nan(""));
  EXPECT_EQ(line.points(), (Points{{0, 5}, {20, 9}, {40, 1}, {60, 5}, {150, 7}}));
}

TEST(ThinnedLine, ThousandsOfSamplesGiveAtMostFourPointsPerColumn) {
  const app::TimeColumns columns(0, 99999, 100);
  app::ThinnedLine line(columns);
  for (std::int64_t t = 0; t < 100000; t += 10) line.add(t, static_cast<double>(t % 70));
  EXPECT_LE(line.points().size(), 400u);
  EXPECT_GE(line.points().size(), 300u);
}

using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

Spans shapes_of(const app::TimeColumns& columns, const Spans& spans) {
  app::ColumnShades shades(columns);
  for (const auto& [from, to] : spans) shades.add(from, to);
  return shades.shapes();
}

TEST(ColumnShades, MergeWithinAColumnAndKeepShortOnes) {
  const app::TimeColumns columns(0, 999, 10);  // 100 s each
  EXPECT_EQ(shapes_of(columns, {{0, 10}, {20, 30}, {40, 50}, {150, 160}, {170, 260}}),
            (Spans{{0, 300}}));
  EXPECT_EQ(shapes_of(columns, {{510, 511}, {900, 1000}}), (Spans{{500, 600}, {900, 1000}}));
  EXPECT_TRUE(shapes_of(columns, {{300, 300}}).empty());
}

}  // namespace
}  // namespace kv::test

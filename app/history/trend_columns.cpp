/*
 * Reduces any number of samples and time spans to a fixed number of chart columns. TimeColumns
 * maps a time to a column and back; ThinnedLine and ColumnShades size their storage from it and
 * keep a reference, so it must outlive them. Both are filled through add() and then read out
 * column by column, which gives results in time order.
 */
#include "app/history/trend_columns.h"

#include <algorithm>
#include <cmath>

namespace kv::app {

// Both ends count, so 0 to 99 spans 100 seconds. The lower limits of 1 keep the divisions below
// from dividing by zero.
TimeColumns::TimeColumns(std::int64_t from, std::int64_t to, std::size_t count)
    : first(from),
      span(std::max<std::int64_t>(to - from + 1, 1)),
      columns(std::max<std::size_t>(count, 1)) {}

// Times outside the chart land in the first or last column. With 100 seconds in 10 columns, second
// 25 gives 25 * 10 / 100, column 2.
std::size_t TimeColumns::of(std::int64_t time) const {
  if (time <= first) return 0;
  const auto offset = static_cast<long double>(time - first);
  const auto column = static_cast<std::size_t>(offset * columns / span);
  return std::min(column, columns - 1);
}

std::int64_t TimeColumns::start(std::size_t column) const {
  return first + static_cast<std::int64_t>(static_cast<long double>(span) * column / columns);
}

std::int64_t TimeColumns::end(std::size_t column) const {
  return column + 1 >= columns ? first + span : start(column + 1);
}

ThinnedLine::ThinnedLine(const TimeColumns& columns) : grid(columns), cells(columns.count()) {}

void ThinnedLine::add(std::int64_t time, double value) {
  if (std::isnan(value)) return;
  Column& cell = cells[grid.of(time)];
  const Sample sample{time, value};
  if (!cell.any) {
    // The first sample fills all four roles, so the comparisons below need no starting limits.
    cell = {true, sample, sample, sample, sample};
    return;
  }
  if (value < cell.lowest.value) cell.lowest = sample;
  if (value > cell.highest.value) cell.highest = sample;
  cell.last = sample;
}

std::vector<std::pair<std::int64_t, double>> ThinnedLine::points() const {
  std::vector<std::pair<std::int64_t, double>> drawn;
  for (const Column& cell : cells) {
    if (!cell.any) continue;
    Sample four[] = {cell.first, cell.lowest, cell.highest, cell.last};
    // Roles often share a sample: values 5, 9, 2 at seconds 1, 2, 3 make the lowest also the last.
    // Sorting by time brings the two copies together and the loop drops one, leaving three points.
    std::stable_sort(std::begin(four), std::end(four),
                     [](const Sample& a, const Sample& b) { return a.time < b.time; });
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0 && four[i].time == four[i - 1].time && four[i].value == four[i - 1].value) {
        continue;
      }
      drawn.emplace_back(four[i].time, four[i].value);
    }
  }
  return drawn;
}

ColumnShades::ColumnShades(const TimeColumns& columns)
    : grid(columns), shaded(columns.count(), false) {}

void ColumnShades::add(std::int64_t from, std::int64_t to) {
  if (to <= from) return;
  // `to` is excluded, so the last second covered is to - 1. With ten-second columns from 0, a span
  // from 18 to 20 shades column 1 and leaves column 2 alone.
  const std::size_t last = grid.of(to - 1);
  for (std::size_t column = grid.of(from); column <= last; ++column) shaded[column] = true;
}

std::vector<std::pair<std::int64_t, std::int64_t>> ColumnShades::shapes() const {
  std::vector<std::pair<std::int64_t, std::int64_t>> found;
  for (std::size_t column = 0; column < shaded.size();) {
    if (!shaded[column]) {
      ++column;
      continue;
    }
    std::size_t end = column;
    while (end < shaded.size() && shaded[end]) ++end;
    found.emplace_back(grid.start(column), grid.end(end - 1));
    column = end;
  }
  return found;
}

}  // namespace kv::app

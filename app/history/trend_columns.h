#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kv::app {

// A chart's time from `from` to `to` (seconds, both included) cut into `count` columns of equal
// width, at most one per pixel of the plot.
class TimeColumns {
 public:
  TimeColumns(std::int64_t from, std::int64_t to, std::size_t count);

  std::size_t count() const { return columns; }
  std::size_t of(std::int64_t time) const;
  std::int64_t start(std::size_t column) const;  // the first second of the column
  std::int64_t end(std::size_t column) const;    // the first second after it

 private:
  std::int64_t first;
  std::int64_t span;  // seconds covered
  std::size_t columns;
};

// One line's samples thinned to the columns: per column its first, lowest, highest and last
// value, in the order they came, so that a line through them shows every spike and every
// level a column held. NaN (no value) is passed over.
class ThinnedLine {
 public:
  explicit ThinnedLine(const TimeColumns& columns);

  void add(std::int64_t time, double value);
  // The points to draw, in time order: at most four per column.
  std::vector<std::pair<std::int64_t, double>> points() const;

 private:
  struct Sample {
    std::int64_t time;
    double value;
  };
  struct Column {
    bool any = false;
    Sample first{}, lowest{}, highest{}, last{};
  };

  const TimeColumns& grid;
  std::vector<Column> cells;
};

// Spans of time (from, to: seconds, `to` not included) drawn as shapes of whole columns:
// spans that meet within a column merge, so that a span shorter than a column still shows and
// no column holds more than one shape. Holds one flag per column, however many spans come.
class ColumnShades {
 public:
  explicit ColumnShades(const TimeColumns& columns);

  void add(std::int64_t from, std::int64_t to);
  std::vector<std::pair<std::int64_t, std::int64_t>> shapes() const;

 private:
  const TimeColumns& grid;
  std::vector<bool> shaded;
};

}  // namespace kv::app

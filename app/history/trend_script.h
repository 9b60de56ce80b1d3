#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv::app {

enum class ImageFormat { svg, png };

// Columns of time a chart is thinned to: no more than the pixels across its plot, whose
// margins the script fixes.
constexpr std::size_t kChartColumns = 1000;

// One line of the chart: its legend, its unit of measure ("" when it has none) and the points
// to draw (time in seconds shown as they are, that is local time; value).
struct TrendLine {
  std::string title;
  std::string unit;
  std::vector<std::pair<std::int64_t, double>> points;
};

struct TrendChart {
  std::string title;
  std::int64_t from = 0;  // the time axis, seconds as shown
  std::int64_t to = 0;
  std::vector<TrendLine> lines;
  // Shaded spans (from, to) while an alarm was raised, and their legend.
  std::vector<std::pair<std::int64_t, std::int64_t>> alarms;
  std::string alarm_title;
};

// The gnuplot script that draws the chart to standard output: one line per point in its own
// colour with its legend; one axis per unit of measure, the first of a panel on the left and
// the second on the right, a third unit in a panel of its own below (and so on); the alarm
// spans shaded in every panel. Every axis gets a range (a flat line a band around its value),
// so gnuplot has nothing to warn about. The data travel inline; outside texts (title, legends)
// are reduced to plain characters and single-quoted, so that nothing in them reaches gnuplot
// as a command.
std::string trend_script(ImageFormat format, const TrendChart& chart);

}  // namespace kv::app

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::app {

enum class ImageFormat { svg, png };

// One line of the chart: a point's key and its unit of measure ("" when it has none).
struct TrendLine {
  std::string key;
  std::string unit;
};

// One record: its local time in seconds (shown as it is), one value per line (NaN: none) and
// whether any alarm was raised in it.
struct TrendSample {
  std::int64_t time;
  std::vector<double> values;
  bool alarm;
};

// The gnuplot script that draws the chart to standard output: one line per point in its own
// colour with a legend, the first unit on the left axis and the second on the right, alarms
// raised as shaded spans from the record that raised them to the next one. The data travel
// inline; the only outside text, `title`, is reduced to plain characters and single-quoted,
// so that nothing in it reaches gnuplot as a command.
std::string trend_script(ImageFormat format, const std::string& title,
                         const std::vector<TrendLine>& lines,
                         const std::vector<TrendSample>& samples);

}  // namespace kv::app

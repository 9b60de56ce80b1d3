/*
 * Builds a complete gnuplot script as one string. trend_script collects the distinct units and
 * gives each panel two of them, then writes the global settings, the data blocks and the alarm
 * rectangles before the multiplot begins, since all panels use them. write_panel then sets the
 * axes and plots the lines whose unit belongs to that panel. A line's index in chart.lines ties
 * its data block, its plot command and its colour together, so write_data and write_panel must
 * number lines alike.
 */
#include "app/history/trend_script.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>

#include "app/history/point_columns.h"

namespace kv::app {
namespace {

constexpr int kWidth = 1200;
constexpr int kPanelHeight = 600;  // the first panel; each further one adds half
// The plot's left and right edges, as parts of the width: 1200 * 0.86 = 1032 pixels across,
// more than kChartColumns.
constexpr const char* kMargins = "set lmargin at screen 0.07\nset rmargin at screen 0.93\n";

struct TerminalRow {
  ImageFormat format;
  const char* terminal;  // the size follows
};

constexpr TerminalRow kTerminals[] = {
    {ImageFormat::svg, "set terminal svg dynamic noenhanced font 'sans,11' background rgb 'white'"},
    {ImageFormat::png, "set terminal pngcairo noenhanced font 'sans,10' background rgb 'white'"},
};

constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                    "#9467bd", "#8c564b", "#e377c2", "#17becf"};
constexpr std::size_t kColourCount = sizeof kColours / sizeof kColours[0];
constexpr const char* kAlarmFill = "#f6c6c6";

// Letters, digits and a few marks stay; anything else (quotes, backquotes, @, control
// characters) becomes '?'. Bytes of UTF-8 characters stay too: they are never gnuplot syntax.
std::string plain(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // isalnum is undefined for negative values, which a plain char holding a UTF-8 byte can have.
    const auto byte = static_cast<unsigned char>(c);
    const bool keep = std::isalnum(byte) || byte >= 0x80 ||
                      std::string(" _-.,:#/+()%").find(c) != std::string::npos;
    out += keep ? c : '?';
  }
  return out;
}

// plain() has already replaced any single quote, so the text cannot close the string early: it's
// becomes 'it?s'.
std::string quoted(const std::string& text) {
  return "'" + plain(text) + "'";
}

const char* terminal_of(ImageFormat format) {
  for (const TerminalRow& row : kTerminals) {
    if (row.format == format) return row.terminal;
  }
  // A format without a row falls back to the first one, so the caller gets a usable string and not
  // a null pointer.
  return kTerminals[0].terminal;
}

// Seconds on a chart of less than an hour, the day above the time on a longer one (a fixed
// text: double quotes make gnuplot read the line break).
const char* time_format(const TrendChart& chart) {
  return chart.to - chart.from < 3600 ? "\"%H:%M:%S\"" : "\"%m-%d\\n%H:%M\"";
}

std::string unit_name(const std::string& unit) {
  return unit.empty() ? "value" : unit;
}

// The range of an axis over its lines' points; a flat or empty one gets a band around it.
std::string axis_range(const TrendChart& chart, const std::string& unit) {
  // Starting with low above high means the first finite point replaces both; they stay crossed
  // when the unit has no finite point at all, which is the [0:1] case.
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const TrendLine& line : chart.lines) {
    if (line.unit != unit) continue;
    for (const auto& point : line.points) {
      if (!std::isfinite(point.second)) continue;
      low = std::min(low, point.second);
      high = std::max(high, point.second);
    }
  }
  if (low > high) return "[0:1]";
  // Values from 10 to 30 get a pad of 1 and the range [9:31]. A flat line at 100 gets 5, so
  // [95:105]; a flat line at 0 gets the minimum of 1, so [-1:1].
  const double pad = high > low ? (high - low) * 0.05 : std::max(std::fabs(low) * 0.05, 1.0);
  return "[" + number_text(low - pad) + ":" + number_text(high + pad) + "]";
}

void write_data(std::ostringstream& script, const TrendChart& chart) {
  for (std::size_t i = 0; i < chart.lines.size(); ++i) {
    script << "$line" << i + 1 << " << EOD\n";
    for (const auto& [time, value] : chart.lines[i].points) {
      // Infinite values are written as NaN too, the word that trend_script declares as missing
      // data.
      script << time << ' ' << (std::isfinite(value) ? number_text(value) : "NaN") << '\n';
    }
    script << "EOD\n";
  }
}

// Panel p takes units[2p] for its left axis and, if there is one, units[2p + 1] for its right. The
// caller must make sure that the left one exists.
void write_panel(std::ostringstream& script, const TrendChart& chart,
                 const std::vector<std::string>& units, std::size_t panel, bool last_panel) {
  const std::string& left = units[2 * panel];
  const bool right = 2 * panel + 1 < units.size();
  script << "set ylabel " << quoted(unit_name(left)) << "\nset yrange " << axis_range(chart, left)
         << "\n";
  if (right) {
    const std::string& unit = units[2 * panel + 1];
    script << "set ytics nomirror\nset y2tics\nset y2label " << quoted(unit_name(unit))
           << "\nset y2range " << axis_range(chart, unit) << "\n";
  } else {
    // gnuplot settings carry over from one panel to the next, so a panel with a single unit has to
    // switch off the right axis the panel before it turned on.
    script << "set ytics mirror\nunset y2tics\nunset y2label\n";
  }
  script << (last_panel ? "set xlabel 'local time'\n" : "unset xlabel\n") << "plot ";
  const char* separator = "";
  for (std::size_t i = 0; i < chart.lines.size(); ++i) {
    const TrendLine& line = chart.lines[i];
    const bool on_left = line.unit == left;
    // A line whose unit belongs to another panel is passed over, but i still counts it, so its
    // number and colour stay its own.
    if (!on_left && !(right && line.unit == units[2 * panel + 1])) continue;
    // Colours repeat after eight lines: the ninth has the colour of the first.
    script << separator << "$line" << i + 1 << " using 1:2 with lines lw 1.5 lc rgb '"
           << kColours[i % kColourCount] << "' title " << quoted(line.title)
           << (on_left ? " axes x1y1" : " axes x1y2");
    separator = ", \\\n     ";
  }
  // Rectangles drawn as objects get no legend entry of their own, so keyentry adds one, in the
  // first panel alone.
  if (panel == 0 && !chart.alarms.empty()) {
    script << separator << "keyentry with boxes fc rgb '" << kAlarmFill
           << "' fs solid 1.0 noborder title " << quoted(chart.alarm_title);
  }
  script << "\n";
}

}  // namespace

std::string trend_script(ImageFormat format, const TrendChart& chart) {
  // Units are kept in order of first appearance. Lines in V, A, V, W give V, A, W: V and A share
  // the first panel, and W has the second to itself.
  std::vector<std::string> units;
  for (const TrendLine& line : chart.lines) {
    if (std::find(units.begin(), units.end(), line.unit) == units.end()) {
      units.push_back(line.unit);
    }
  }
  const std::size_t panels = std::max<std::size_t>((units.size() + 1) / 2, 1);
  // Three panels give 600 + 2 * 600 / 2 = 1200 pixels.
  const int height = kPanelHeight + static_cast<int>(panels - 1) * kPanelHeight / 2;
  std::ostringstream script;
  // timefmt comes before xrange because the quoted ends of the range are read with it. The range
  // is kept at least one second wide, so a chart whose ends coincide still has an axis.
  script << terminal_of(format) << " size " << kWidth << "," << height << "\n"
         << "set encoding utf8\n"
         << "set xdata time\nset timefmt '%s'\nset format x " << time_format(chart) << "\n"
         << "set xrange ['" << chart.from << "':'" << std::max(chart.to, chart.from + 1) << "']\n"
         << kMargins << "set grid\nset key outside bottom center horizontal\n"
         << "set datafile missing 'NaN'\n";
  write_data(script, chart);
  int object = 0;
  for (const auto& [from, to] : chart.alarms) {
    // Graph coordinates 0 to 1 cover the full height whatever the y range is, and `behind` keeps
    // the shading under the lines. An empty span is widened to one second.
    script << "set object " << ++object << " rect from first " << from << ", graph 0 to first "
           << std::max(to, from + 1) << ", graph 1 behind fc rgb '" << kAlarmFill
           << "' fs solid 1.0 noborder\n";
  }
  script << "set multiplot layout " << panels << ",1 title " << quoted(chart.title) << "\n";
  // A chart without lines still has one panel, and write_panel reads units[0] for it.
  if (units.empty()) units.push_back("");
  for (std::size_t panel = 0; panel < panels; ++panel) {
    write_panel(script, chart, units, panel, panel + 1 == panels);
  }
  script << "unset multiplot\n";
  return script.str();
}

}  // namespace kv::app

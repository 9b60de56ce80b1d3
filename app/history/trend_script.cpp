#include "app/history/trend_script.h"

#include <cctype>
#include <cmath>
#include <sstream>

#include "app/history/point_columns.h"

namespace kv::app {
namespace {

struct TerminalRow {
  ImageFormat format;
  const char* terminal;
};

constexpr TerminalRow kTerminals[] = {
    {ImageFormat::svg,
     "set terminal svg size 1200,600 dynamic noenhanced font 'sans,11' background rgb 'white'"},
    {ImageFormat::png,
     "set terminal pngcairo size 1200,600 noenhanced font 'sans,10' background rgb 'white'"},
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
    const auto byte = static_cast<unsigned char>(c);
    const bool keep = std::isalnum(byte) || byte >= 0x80 ||
                      std::string(" _-.,:#/+()%").find(c) != std::string::npos;
    out += keep ? c : '?';
  }
  return out;
}

std::string quoted(const std::string& text) {
  return "'" + plain(text) + "'";
}

const char* terminal_of(ImageFormat format) {
  for (const TerminalRow& row : kTerminals) {
    if (row.format == format) return row.terminal;
  }
  return kTerminals[0].terminal;
}

// Seconds on a chart of less than an hour, the day above the time on a longer one (a fixed
// text: double quotes make gnuplot read the line break).
const char* time_format(const std::vector<TrendSample>& samples) {
  const bool short_span = samples.empty() || samples.back().time - samples.front().time < 3600;
  return short_span ? "\"%H:%M:%S\"" : "\"%m-%d\\n%H:%M\"";
}

std::string line_title(const TrendLine& line) {
  return line.unit.empty() ? line.key : line.key + " (" + line.unit + ")";
}

}  // namespace

std::string trend_script(ImageFormat format, const std::string& title,
                         const std::vector<TrendLine>& lines,
                         const std::vector<TrendSample>& samples) {
  std::vector<std::string> units;
  for (const TrendLine& line : lines) {
    if (!line.unit.empty() && (units.empty() || (units.size() < 2 && units[0] != line.unit))) {
      units.push_back(line.unit);
    }
  }
  std::ostringstream script;
  script << terminal_of(format) << "\n"
         << "set title " << quoted(title) << "\n"
         << "set xdata time\nset timefmt '%s'\nset format x " << time_format(samples) << "\n"
         << "set xlabel 'local time'\n"
         << "set ylabel " << quoted(units.empty() ? "value" : units[0]) << "\n"
         << "set ytics nomirror\nset grid\nset key outside bottom center horizontal\n"
         << "set datafile missing 'NaN'\n";
  if (units.size() > 1) script << "set y2label " << quoted(units[1]) << "\nset y2tics\n";

  script << "$data << EOD\n";
  for (const TrendSample& sample : samples) {
    script << sample.time;
    for (const double value : sample.values) {
      script << ' ' << (std::isfinite(value) ? number_text(value) : "NaN");
    }
    script << '\n';
  }
  script << "EOD\n";

  // A raised alarm shades from its record to the next; the last record's shade is one
  // interval wide.
  int object = 0;
  for (std::size_t i = 0; i < samples.size();) {
    if (!samples[i].alarm) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < samples.size() && samples[end].alarm) ++end;
    const std::int64_t from = samples[i].time;
    const std::int64_t to =
        end < samples.size()
            ? samples[end].time
            : samples.back().time +
                  (samples.size() > 1 ? samples.back().time - samples[samples.size() - 2].time : 1);
    script << "set object " << ++object << " rect from first " << from << ", graph 0 to first "
           << (to > from ? to : from + 1) << ", graph 1 behind fc rgb '" << kAlarmFill
           << "' fs solid 1.0 noborder\n";
    i = end;
  }

  script << "plot ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool right = units.size() > 1 && lines[i].unit == units[1];
    script << (i == 0 ? "" : ", \\\n     ") << "$data using 1:" << i + 2
           << " with lines lw 1.5 lc rgb '" << kColours[i % kColourCount] << "' title "
           << quoted(line_title(lines[i])) << (right ? " axes x1y2" : " axes x1y1");
  }
  if (object > 0) {
    script << ", \\\n     keyentry with boxes fc rgb '" << kAlarmFill
           << "' fs solid 1.0 noborder title 'alarm raised'";
  }
  script << "\n";
  return script.str();
}

}  // namespace kv::app

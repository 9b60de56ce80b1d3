#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>

#include "app/base/setup_error.h"
#include "app/base/subcommand.h"
#include "app/history/child_process.h"
#include "app/history/history_range.h"
#include "app/history/history_tools.h"
#include "app/history/point_columns.h"
#include "app/history/trend_columns.h"
#include "app/history/trend_script.h"
#include "app/store/alarm_log.h"
#include "app/store/alarm_tracker.h"
#include "app/store/trend_samples.h"

namespace kv::app {
namespace {

// gnuplot's chart is kept in memory before it is written: an SVG of a thinned chart is well
// under a megabyte.
constexpr std::size_t kMostChartBytes = 64 * 1024 * 1024;
// The alarms that the legend names; more are counted.
constexpr std::size_t kNamedAlarms = 3;

// kvhost plot FILE.db: a trend chart of some points, drawn by gnuplot.
struct PlotOptions {
  std::string file;
  // The fields are unit, from and to, so the chart covers the last 24 hours unless --from is
  // given. The parser shows this value as the default, so it has to be here before the options are
  // added.
  RangeOptions range{"", "-24h", ""};
  std::vector<std::string> points;
  std::string output;
  bool verbose = false;
};

struct ImageRow {
  const char* suffix;
  ImageFormat format;
  // How a whole image of the format ends (after trailing white space for SVG).
  const char* ending;
  // Given apart because the PNG ending holds zero bytes, at which strlen would stop.
  std::size_t ending_length;
};

constexpr ImageRow kImages[] = {
    {".svg", ImageFormat::svg, "</svg>", 6},
    {".png", ImageFormat::png, "\0\0\0\0IEND\xae\x42\x60\x82", 12},
};

// The suffix is matched by case and needs a name before it: "trend.svg" passes, ".svg" and
// "trend.SVG" do not. The row returned belongs to the constant table, so the reference stays
// valid.
const ImageRow& image_of(const std::string& path) {
  for (const ImageRow& row : kImages) {
    const std::size_t length = std::strlen(row.suffix);
    if (path.size() > length && path.compare(path.size() - length, length, row.suffix) == 0) {
      return row;
    }
  }
  throw SetupError("-o " + path + ": give a file ending in .svg or .png");
}

// Whether gnuplot's output is a whole image: a chart cut short (a child killed, a pipe that
// broke) is not written.
bool whole_image(const ImageRow& image, const std::string& chart) {
  // For "...</svg>\n" the newline is passed over and the 6 characters before it are compared. PNG
  // is compared at its very last byte.
  std::size_t end = chart.size();
  if (image.format == ImageFormat::svg) {
    while (end > 0 && std::isspace(static_cast<unsigned char>(chart[end - 1]))) --end;
  }
  // The length is tested first: on a shorter chart the subtraction would wrap around and compare
  // would throw.
  return end >= image.ending_length && chart.compare(end - image.ending_length, image.ending_length,
                                                     image.ending, image.ending_length) == 0;
}

// The local time of UTC seconds, as seconds that read as local time when shown as UTC. The
// offset is looked up once per quarter of an hour that the times fall in (no zone changes its
// offset within one).
std::int64_t local_seconds(std::int64_t utc) {
  // The starting value is not a multiple of 900, so the first call always looks the offset up.
  // Each thread has its own pair.
  static thread_local std::int64_t quarter = std::numeric_limits<std::int64_t>::min();
  static thread_local std::int64_t offset = 0;
  // Rounds down, for times before 1970 too: 1000 gives 900, and -100 gives -900. A plain % would
  // round negative times up towards zero.
  const std::int64_t this_quarter = utc - ((utc % 900) + 900) % 900;
  if (this_quarter != quarter) {
    const auto time = static_cast<std::time_t>(this_quarter);
    std::tm local{};
    // At +08:00 the offset is 28800, so 1000 becomes 29800. If the time cannot be converted, it
    // stays as UTC.
    offset = localtime_r(&time, &local) != nullptr ? local.tm_gmtoff : 0;
    quarter = this_quarter;
  }
  return utc + offset;
}

// Takes true UTC seconds and converts them itself; a result of local_seconds would be shifted
// twice. A time that cannot be converted gives an empty text.
std::string minute_text(std::int64_t utc) {
  const auto time = static_cast<std::time_t>(utc);
  std::tm local{};
  char text[32] = "";
  if (localtime_r(&time, &local) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  }
  return text;
}

// Enough for text between tags, where quotes may stand as they are; it would not do for an
// attribute value. Each character is looked at once, so the & of an added entity is not escaped
// again.
std::string xml_text(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '&':
        escaped += "&amp;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Whether fontconfig has a font for Chinese text, so that the unit's own labels can be shown.
bool chinese_font_installed() {
  const std::string fc_list = find_program("fc-list");
  // With -q, fc-list tells by its exit status whether a font matched, so no output is kept. If it
  // is absent or cannot be started, the status is not 0 and the labels are left out.
  return !fc_list.empty() && run_child({fc_list, "-q", ":lang=zh"}, "", 0).status == 0;
}

// Gives the gloss, then the label if wanted, then the unit of measure in brackets; a point without
// a unit gets no brackets.
std::string line_title(const view::Point& point, bool with_label) {
  std::string title = point.gloss;
  if (with_label) title += std::string(" ") + point.label;
  if (*point.unit != '\0') title += std::string(" (") + point.unit + ")";
  return title;
}

// The one unit of the range: the one asked for, or the only one there.
std::string unit_of(HistoryReader& reader, const PlotOptions& options, const HistoryRange& range) {
  // A unit that was asked for is not looked up here: if it has no records, read_chart finds no
  // span.
  if (!range.unit.empty()) return range.unit;
  std::vector<std::string> units;
  if (std::optional<std::string> error = reader.units_in(range, units)) {
    throw std::runtime_error(*error);
  }
  if (units.size() > 1) {
    std::string names;
    for (const std::string& unit : units) names += (names.empty() ? "" : ", ") + unit;
    // A choice for the user to make, hence a SetupError, while a failed read is a runtime_error.
    throw SetupError(options.file + " holds several units in that time range (" + names +
                     "): choose one with --unit");
  }
  // An empty name means that no unit has records in the range, and read_chart then returns an
  // empty chart.
  return units.empty() ? std::string() : units.front();
}

// Shades the spans of the range in which any alarm was raised (from the record that raised it
// to the one that cleared it, or `open_end`), in local time; the alarms' keys in the order
// they were first raised.
std::vector<std::string> shade_alarms(HistoryReader& reader, const HistoryRange& range,
                                      std::int64_t open_end, ColumnShades& shades) {
  AlarmLog log(reader);
  std::vector<std::string> keys;
  // The alarms open at this point of the walk, each with the start of its span. An alarm leaves
  // the map when it is cleared, so it can open a second span later.
  std::map<std::string, std::int64_t> raised;
  auto note = [&](const std::string& key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  };
  auto shade = [&](std::int64_t from, std::int64_t to) {
    shades.add(local_seconds(from), local_seconds(to));
  };
  std::vector<RaisedAlarm> before;
  std::optional<std::string> error = log.raised(range.unit, range.from, before);
  for (const RaisedAlarm& alarm : before) {
    // Starts at the range, not at the time the alarm was raised, since the chart shows nothing
    // earlier.
    raised[alarm.alarm] = range.from;
    note(alarm.alarm);
  }
  if (!error) {
    error = log.changes(range, [&](const LoggedChange& change) {
      const auto open = raised.find(change.alarm);
      // A change that repeats the known state is ignored: a second raise keeps the first start,
      // and a clear without an open span shades nothing. Raised at 100, again at 160 and cleared
      // at 220 gives one span from 100 to 220.
      if (change.raised && open == raised.end()) {
        raised.emplace(change.alarm, change.time);
        note(change.alarm);
      } else if (!change.raised && open != raised.end()) {
        shade(open->second, change.time);
        raised.erase(open);
      }
      return true;
    });
  }
  if (error) throw std::runtime_error(*error);
  // What is still open was not cleared within the range, so its span runs to open_end.
  for (const auto& [key, since] : raised) shade(since, open_end);
  return keys;
}

std::string alarm_legend(const std::vector<std::string>& keys) {
  std::string legend = "alarm raised: ";
  // With five keys, the first three are named and " and 2 more" follows. A key without a known
  // point is shown as it is.
  for (std::size_t i = 0; i < keys.size() && i < kNamedAlarms; ++i) {
    const view::Point* point = view::find_point(keys[i]);
    legend += (i == 0 ? "" : ", ") + std::string(point != nullptr ? point->gloss : keys[i].c_str());
  }
  if (keys.size() > kNamedAlarms) {
    legend += " and " + std::to_string(keys.size() - kNamedAlarms) + " more";
  }
  return legend;
}

TrendChart read_chart(const PlotOptions& options, const std::vector<const view::Point*>& points) {
  HistoryReader reader;
  open_history(reader, options.file);
  check_unit_held(reader, options.file, options.range.unit);
  HistoryRange range = history_range(options.range);
  range.unit = unit_of(reader, options, range);
  std::optional<std::pair<std::int64_t, std::int64_t>> span;
  if (!range.unit.empty()) {
    if (std::optional<std::string> error = reader.span(range, span)) {
      throw std::runtime_error(*error);
    }
  }
  TrendChart chart;
  if (!span) return chart;
  const auto [first, last] = *span;
  // A lone record gets a minute around it.
  const std::int64_t from = local_seconds(first) - (first == last ? 30 : 0);
  const std::int64_t to = local_seconds(last) + (first == last ? 30 : 0);
  const TimeColumns columns(from, to, kChartColumns);
  const bool labels = chinese_font_installed();
  std::vector<ThinnedLine> thinned(points.size(), ThinnedLine(columns));
  // The coarsest resolution that still gives each column its values: a year of one unit reads
  // its hours, not its three million records.
  const std::optional<Resolution> resolution = chart_resolution(last - first, kChartColumns);
  const std::vector<const view::Point*> alarms =
      resolution ? alarm_points() : std::vector<const view::Point*>{};
  ColumnShades shades(columns);
  std::vector<std::string> raised_keys;
  HistoryRange read = range;
  if (resolution) read.from = bucket_start(first, *resolution);
  const std::optional<std::string> error =
      each_trend_sample(reader, read, resolution, points, alarms, [&](const TrendSample& sample) {
        // A bucket's lowest and highest value in its middle, its last at its end.
        const std::int64_t middle = local_seconds(sample.start + (sample.end - sample.start) / 2);
        const std::int64_t end = local_seconds(sample.end - 1);
        for (std::size_t i = 0; i < points.size(); ++i) {
          thinned[i].add(middle, sample.low[i]);
          if (sample.high[i] != sample.low[i]) thinned[i].add(middle, sample.high[i]);
          if (resolution) thinned[i].add(end, sample.last[i]);
        }
        bool any = false;
        for (std::size_t i = 0; i < alarms.size(); ++i) {
          if (sample.raised[i] == 0) continue;
          any = true;
          if (std::find(raised_keys.begin(), raised_keys.end(), alarms[i]->key) ==
              raised_keys.end()) {
            raised_keys.push_back(alarms[i]->key);
          }
        }
        if (any) shades.add(local_seconds(sample.start), local_seconds(sample.end));
        return true;
      });
  tell_skipped(reader);
  if (error) throw std::runtime_error(*error);
  chart.title = range.unit + ": " + minute_text(first) + " to " + minute_text(last);
  chart.from = from;
  chart.to = to;
  for (std::size_t i = 0; i < points.size(); ++i) {
    chart.lines.push_back({line_title(*points[i], labels), points[i]->unit, thinned[i].points()});
  }
  if (!resolution) {
    // Every record: the spans from the alarm log. An alarm still raised at the end shades one
    // column past the last record.
    const std::int64_t column = columns.end(0) - columns.start(0);
    range.from = first;
    range.to = last + 1;
    raised_keys = shade_alarms(reader, range, last + std::max<std::int64_t>(column, 1), shades);
  }
  chart.alarms = shades.shapes();
  chart.alarm_title = alarm_legend(raised_keys);
  return chart;
}

// Writes `bytes` to a new file beside `output`, synced, then renamed over it: never a part of
// a chart under the output's name. The error or nothing.
std::optional<std::string> write_chart(const std::string& output, const std::string& bytes) {
  // In the same folder as the output, because rename replaces a file in one step only within a
  // file system. mkstemp puts the real name in place of the X's.
  std::string temporary = output + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    // The folder is missing or closed to the user, so the -o argument is at fault; other errors
    // are returned as failures of the write.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) {
      throw SetupError("-o " + output + ": " + std::strerror(errno));
    }
    return std::string(std::strerror(errno));
  }
  int error = 0;
  // mkstemp makes a file that only its owner can read; the chart should be readable by others too.
  if (fchmod(fd, 0644) != 0) error = errno;
  for (std::size_t done = 0; error == 0 && done < bytes.size();) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    // A write may take only part of the bytes, so the loop goes on from `done`. Zero bytes written
    // counts as EIO, as the loop might otherwise never end.
    if (written <= 0) {
      error = written < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  // Synced before the rename, so that after a crash the output's name does not stand for data that
  // never reached the disk. From here on the first error is kept, and any error prevents the
  // rename.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), output.c_str()) != 0) error = errno;
  if (error == 0) return std::nullopt;
  // Reached only on failure: the half-made file goes, and an earlier chart under the output's name
  // is left as it was.
  std::remove(temporary.c_str());
  return std::string(std::strerror(error));
}

int draw(const ImageRow& image, const TrendChart& chart, const std::string& output, bool verbose) {
  const std::string gnuplot = find_program("gnuplot");
  const std::string missing =
      "gnuplot is not installed; kvhost plot draws with it (Debian: apt-get install gnuplot-nox)";
  if (gnuplot.empty()) throw SetupError(missing);
  const ChildOutcome outcome =
      run_child({gnuplot}, trend_script(image.format, chart), kMostChartBytes);
  // The program can still vanish between the search and the start, so the same advice is given.
  if (outcome.spawn_error == ENOENT) throw SetupError(missing);
  if (outcome.spawn_error != 0) {
    throw SetupError(std::string("cannot run gnuplot: ") + std::strerror(outcome.spawn_error));
  }
  // gnuplot's own lines only when asked for, or when it failed.
  if (verbose || outcome.status != 0) {
    LogStream(Log(), outcome.status != 0 ? LogLevel::error : LogLevel::info) << outcome.err;
  }
  if (outcome.status != 0) {
    Log().error("gnuplot failed (exit status " + std::to_string(outcome.status) + ")");
    return 1;
  }
  // Exit status 0 alone is not enough: output cut at kMostChartBytes, or without the proper
  // ending, must not replace an earlier chart.
  if (outcome.out_cut || !whole_image(image, outcome.out)) {
    Log().error("gnuplot gave no whole image; " + output + " not written");
    return 1;
  }
  std::string bytes = outcome.out;
  if (image.format == ImageFormat::svg) {
    // Puts the chart's own title in place of the fixed one that gnuplot writes. It is escaped
    // because it holds the unit's name, in which a < or & would break the SVG. If the fixed title
    // is not found, the image is written unchanged.
    const std::string generic = "<title>Gnuplot</title>";
    const std::size_t at = bytes.find(generic);
    if (at != std::string::npos) {
      bytes.replace(at, generic.size(), "<title>" + xml_text(chart.title) + "</title>");
    }
  }
  if (std::optional<std::string> error = write_chart(output, bytes)) {
    Log().error("cannot write " + output + ": " + *error);
    return 1;
  }
  return 0;
}

void add_plot_options(CLI::App& plot, PlotOptions& options) {
  plot.add_option("FILE", options.file, "the history database (--history FILE.db of poll)")
      ->required();
  plot.add_option("--points", options.points,
                  "point keys of the lines, comma-separated, e.g. "
                  "indoor_temperature,indoor_humidity (kvhost fields --format csv lists them)")
      ->delimiter(',')
      ->required();
  plot.add_option("--unit", options.range.unit,
                  "the unit to draw (needed when the range holds several)");
  plot.add_option("--from", options.range.from,
                  "from this time on: 2024-05-17T21:00, 2024-05-17T21:00:00+08:00, -24h, -7d")
      ->capture_default_str();
  plot.add_option("--to", options.range.to, "up to (not including) this time (default: now)");
  plot.add_option("-o,--output", options.output, "the chart: FILE.svg or FILE.png")->required();
  plot.add_flag("--verbose", options.verbose, "show what gnuplot says on standard error");
  plot.footer(
      "One line per point, legends in English (and the unit's own labels where a Chinese font\n"
      "is installed); one axis per unit of measure, two to a panel, a third in a panel below;\n"
      "the spans in which an alarm was raised are shaded, the legend naming the alarms. Long\n"
      "ranges are thinned to the chart's width, keeping each column's lowest and highest value.\n"
      "The chart is written whole or not at all. Needs gnuplot (Debian: gnuplot-nox).\n"
      "Example:\n"
      "  kvhost plot site.db --points indoor_temperature,indoor_humidity --from -12h -o trend.svg");
}

int run_plot(const PlotOptions& options) {
  // The suffix and the points are checked before the database is opened, so a mistyped option
  // fails at once and not after a long read.
  const ImageRow& image = image_of(options.output);
  const std::vector<const view::Point*> points = choose_points(options.points);
  for (const view::Point* point : points) {
    if (!point->numeric) throw SetupError(std::string("point ") + point->key + " is a text");
  }
  const TrendChart chart = read_chart(options, points);
  // Tested before draw, so an empty range is reported even where gnuplot is not installed, and an
  // existing chart is not touched.
  if (chart.lines.empty()) {
    Log().error("no records in " + options.file + " in that time range");
    return 1;
  }
  return draw(image, chart, options.output, options.verbose);
}

class PlotCommand : public Subcommand {
  void add_options(CLI::App& plot) override { add_plot_options(plot, options); }
  int run(const Invocation&) override { return run_plot(options); }

  PlotOptions options;
};

}  // namespace

std::unique_ptr<Subcommand> plot_subcommand() {
  return std::make_unique<PlotCommand>();
}

}  // namespace kv::app

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "app/base/setup_error.h"
#include "app/base/subcommand.h"
#include "app/history/child_process.h"
#include "app/history/history_range.h"
#include "app/history/history_tools.h"
#include "app/history/point_columns.h"
#include "app/history/trend_script.h"

namespace kv::app {
namespace {

// kvhost plot FILE.db: a trend chart of some points, drawn by gnuplot.
struct PlotOptions {
  std::string file;
  RangeOptions range{"", "-24h", ""};
  std::vector<std::string> points;
  std::string output;
};

struct ImageSuffix {
  const char* suffix;
  ImageFormat format;
};

constexpr ImageSuffix kImageSuffixes[] = {
    {".svg", ImageFormat::svg},
    {".png", ImageFormat::png},
};

ImageFormat image_format(const std::string& path) {
  for (const ImageSuffix& row : kImageSuffixes) {
    const std::size_t length = std::strlen(row.suffix);
    if (path.size() > length && path.compare(path.size() - length, length, row.suffix) == 0) {
      return row.format;
    }
  }
  throw SetupError("-o " + path + ": give a file ending in .svg or .png");
}

// The local time of UTC seconds, as seconds that read as local time when shown as UTC.
std::int64_t local_seconds(std::int64_t utc) {
  const auto time = static_cast<std::time_t>(utc);
  std::tm local{};
  return localtime_r(&time, &local) != nullptr ? utc + local.tm_gmtoff : utc;
}

bool any_alarm_raised(const KV7120PD9HX2_Data_t& record) {
  for (std::size_t i = 0; i < view::kPointCount; ++i) {
    if (view::kPoints[i].alarm && view::alarm_raised(view::kPoints[i], record)) return true;
  }
  return false;
}

struct Trend {
  std::vector<TrendSample> samples;
  std::set<std::string> units;
};

Trend read_trend(const PlotOptions& options, const std::vector<const view::Point*>& points) {
  HistoryReader reader;
  open_history(reader, options.file);
  Trend trend;
  const std::optional<std::string> error =
      reader.each(history_range(options.range), [&](const HistoryRow& row) {
        const std::optional<KV7120PD9HX2_Data_t> record = record_of(row.record);
        if (!record) return true;
        trend.units.insert(row.unit);
        TrendSample sample{local_seconds(row.time), {}, any_alarm_raised(*record)};
        for (const view::Point* point : points) {
          const view::PointValue value = view::point_value(*point, *record);
          sample.values.push_back(value.is_number ? value.number : std::nan(""));
        }
        trend.samples.push_back(std::move(sample));
        return true;
      });
  if (error) throw std::runtime_error(*error);
  if (trend.units.size() > 1) {
    std::string names;
    for (const std::string& unit : trend.units) names += (names.empty() ? "" : ", ") + unit;
    throw SetupError(options.file + " holds several units in that time range (" + names +
                     "): choose one with --unit");
  }
  return trend;
}

// The chart goes to a new file beside the output, renamed over it once gnuplot succeeded.
int draw(const std::string& script, const std::string& output) {
  const std::string gnuplot = find_program("gnuplot");
  if (gnuplot.empty()) {
    throw SetupError(
        "gnuplot is not installed; kvhost plot draws with it (Debian: apt-get "
        "install gnuplot-nox)");
  }
  std::string temporary = output + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) throw SetupError("-o " + output + ": " + std::strerror(errno));
  fchmod(fd, 0644);
  const ChildOutcome outcome = run_child({gnuplot}, script, fd);
  ::close(fd);
  if (outcome.spawn_error == 0 && outcome.status == 0 &&
      std::rename(temporary.c_str(), output.c_str()) == 0) {
    return 0;
  }
  const int rename_error = errno;
  std::remove(temporary.c_str());
  if (outcome.spawn_error == ENOENT) {
    throw SetupError(
        "gnuplot is not installed; kvhost plot draws with it (Debian: apt-get "
        "install gnuplot-nox)");
  }
  if (outcome.spawn_error != 0) {
    throw SetupError(std::string("cannot run gnuplot: ") + std::strerror(outcome.spawn_error));
  }
  if (outcome.status != 0) {
    Log().error("gnuplot failed (exit status " + std::to_string(outcome.status) + ")");
  } else {
    Log().error("cannot write " + output + ": " + std::strerror(rename_error));
  }
  return 1;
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
  plot.footer(
      "One line per point, the first unit of measure on the left axis and the second on the\n"
      "right; alarms raised are shaded. Needs gnuplot (Debian: gnuplot-nox).\n"
      "Example:\n"
      "  kvhost plot site.db --points indoor_temperature,indoor_humidity --from -12h -o trend.svg");
}

int run_plot(const PlotOptions& options) {
  const ImageFormat format = image_format(options.output);
  const std::vector<const view::Point*> points = choose_points(options.points);
  std::vector<TrendLine> lines;
  for (const view::Point* point : points) {
    if (!point->numeric) throw SetupError(std::string("point ") + point->key + " is a text");
    lines.push_back(TrendLine{point->key, point->unit});
  }
  const Trend trend = read_trend(options, points);
  if (trend.samples.empty()) {
    Log().error("no records in " + options.file + " in that time range");
    return 1;
  }
  return draw(trend_script(format, *trend.units.begin(), lines, trend.samples), options.output);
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

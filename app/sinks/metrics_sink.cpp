#include "app/sinks/metrics_sink.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "app/base/unit_command.h"
#include "app/sinks/gzip.h"
#include "app/sinks/point_code.h"
#include "app/sinks/prometheus_text.h"
#include "view/device_model.h"
#include "view/points.h"
#include "view/tools/point_list.h"

namespace kv::app {
namespace {

using Figures = MetricsSink::Figures;
using UnitFigures = MetricsSink::UnitFigures;

// From a cycle over Modbus TCP to a near gateway (a few milliseconds) through a 9600-baud line
// (about 1.2 s) to a slow one with retries (a minute).
constexpr double kBucketBounds[MetricsSink::kBucketCount] = {
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
constexpr bool ascending(const double (&bounds)[MetricsSink::kBucketCount]) {
  for (std::size_t i = 1; i < MetricsSink::kBucketCount; ++i) {
    if (!(bounds[i - 1] < bounds[i])) return false;
  }
  return true;
}
static_assert(ascending(kBucketBounds), "a histogram's bounds go up");

// The failure reasons of the line, each a counter of LineStatistics.
struct FailureReason {
  const char* reason;
  // A pointer to member, so that write_failures reads each counter from a LineStatistics in one
  // loop.
  std::uint64_t LineStatistics::*count;
};
constexpr FailureReason kFailureReasons[] = {
    {"timeout", &LineStatistics::timeouts},       {"crc", &LineStatistics::crc_errors},
    {"exception", &LineStatistics::exceptions},   {"bad_answer", &LineStatistics::bad_answers},
    {"line_error", &LineStatistics::line_errors}, {"out_of_step", &LineStatistics::out_of_step},
};

// By CycleResult.
constexpr const char* kOutcomes[] = {"completed", "failed", "interrupted"};
// Both kOutcomes and a unit's `cycles` are indexed by the enum's value; reordering CycleResult
// would mislabel the counts, so it stops the build here.
static_assert(static_cast<std::size_t>(CycleResult::completed) == 0 &&
              static_cast<std::size_t>(CycleResult::failed) == 1 &&
              static_cast<std::size_t>(CycleResult::interrupted) == 2);

// A point's unit of measure as Prometheus names it: the base unit's suffix, and the factor from
// the point's unit to it.
struct BaseUnit {
  const char* unit;  // the point's
  const char* suffix;
  double factor;
  const char* help;  // what the HELP text says of the value
};
// clang-format off
constexpr BaseUnit kBaseUnits[] = {
  {"°C",  "_celsius", 1,    "in degrees Celsius"},
  {"%",   "_ratio",   0.01, "as a ratio, 0 to 1 (the unit shows %)"},
  {"bar", "_pascals", 1e5,  "in pascals (the unit shows bar)"},
  {"K",   "_kelvin",  1,    "in kelvin, a difference of temperatures"},
  {"A",   "_amperes", 1,    "in amperes"},
  {"V",   "_volts",   1,    "in volts"},
  {"Hz",  "_hertz",   1,    "in hertz"},
  {"kg",  "_grams",   1000, "in grams (the unit shows kg)"},
};
// clang-format on
constexpr BaseUnit kNoUnit{"", "", 1, "as the unit gives it, no unit of measure documented"};

// The unit is matched by its exact text. 3.2 bar goes out as 320000 pascals and 45 % as 0.45; a
// unit that is not in the table gets kNoUnit, whose factor of 1 leaves the value as it is.
const BaseUnit& base_unit(const view::Point& point) {
  for (const BaseUnit& row : kBaseUnits) {
    if (std::strcmp(row.unit, point.unit) == 0) return row;
  }
  return kNoUnit;
}

// The set point that commands write through this point; nullptr for any other.
const CommandedSetPoint* commanded(const view::Point& point) {
  for (const CommandedSetPoint& set_point : kCommandedSetPoints) {
    if (std::strcmp(set_point.point, point.key) == 0) return &set_point;
  }
  return nullptr;
}

// A point the metrics give as a number: a numeric one, or a text by its code (point_code.h).
bool has_number(const view::Point& point) {
  return point.numeric || (!point.alarm && point.value_row != nullptr);
}

// The settings that are gauges of their own: the set points that commands write. Every other
// setting is a sample of kvhost_setting.
bool is_gauge(const view::Point& point) {
  return has_number(point) && (!point.setting || commanded(point) != nullptr);
}

// kvhost_<key>_min_<base unit> and _max_: what a command may give the set point, for the site.
void write_limits(PrometheusText& text, const view::Point& point, const BaseUnit& unit,
                  SetPointRange range) {
  for (const auto& [end, what, tenths] :
       {std::tuple<const char*, const char*, long>{"_min", "lowest", range.lowest},
        std::tuple<const char*, const char*, long>{"_max", "highest", range.highest}}) {
    // The family keeps views of these until its first sample is written.
    const std::string name = std::string("kvhost_") + point.key + end + unit.suffix;
    const std::string help = std::string("the ") + what + " " + point.gloss +
                             " a command may set, " + unit.help + " (the site's set-point-limits)";
    text.family(name, help, MetricType::gauge);
    text.sample({}, static_cast<double>(tenths) / 10 * unit.factor);
  }
}

// kvhost_<key>_<base unit>{unit}: one family per numeric point that is no setting, and per set
// point (with its limits), each unit with current values.
void write_points(PrometheusText& text, const Figures& figures, const SetPointLimits& limits) {
  for (std::size_t i = 0; i < view::kPointCount; ++i) {
    const view::Point& point = view::kPoints[i];
    if (!is_gauge(point)) continue;
    const BaseUnit& unit = base_unit(point);
    const std::string name = std::string("kvhost_") + point.key + unit.suffix;
    // A text's HELP gives the meaning of its codes.
    const std::string help =
        std::string(point.gloss) +
        (point.numeric ? ", " + std::string(unit.help) : ": " + tools::states_by_value(point)) +
        " (the unit's \"" + point.label + "\")";
    text.family(name, help, MetricType::gauge);
    for (const auto& [unit_name, figure] : figures.units) {
      if (figure.has_values) text.sample({{"unit", unit_name}}, figure.points[i] * unit.factor);
    }
    if (const CommandedSetPoint* set_point = commanded(point)) {
      write_limits(text, point, unit, limits.of(set_point->action));
    }
  }
}

// kvhost_setting{key, unit}: the unit's other settings, each in its point's unit.
void write_settings(PrometheusText& text, const Figures& figures) {
  for (const auto& [unit, figure] : figures.units) {
    if (!figure.has_values) continue;
    for (std::size_t i = 0; i < view::kPointCount; ++i) {
      const view::Point& point = view::kPoints[i];
      if (!has_number(point) || is_gauge(point)) continue;
      text.sample({{"key", point.key}, {"unit", unit}}, figure.points[i]);
    }
  }
}

void write_alarms(PrometheusText& text, const Figures& figures) {
  for (const auto& [unit, figure] : figures.units) {
    if (!figure.has_values) continue;
    for (std::size_t i = 0; i < view::kPointCount; ++i) {
      if (!view::kPoints[i].alarm) continue;
      text.sample({{"alarm", view::kPoints[i].key}, {"unit", unit}},
                  static_cast<double>(figure.alarms[i]));
    }
  }
}

// The version of the kvhost serving the metrics, as Prometheus exporters give theirs.
void write_build_info(PrometheusText& text, const Figures&) {
  text.sample({{"version", KV_VERSION}}, 1.0);
}

void write_up(PrometheusText& text, const Figures& figures) {
  // Does not ask for has_values, so a unit that went offline is still listed, with 0.
  for (const auto& [unit, figure] : figures.units) text.sample({{"unit", unit}}, figure.up);
}

// Only for a unit that has completed a cycle.
void write_last_cycle(PrometheusText& text, const Figures& figures) {
  for (const auto& [unit, figure] : figures.units) {
    // Does not depend on has_values either: the time stays visible while the unit is offline,
    // which shows how long its values have been missing.
    if (figure.last_cycle > 0) text.sample({{"unit", unit}}, figure.last_cycle);
  }
}

void write_exchanges(PrometheusText& text, const Figures& figures) {
  text.sample({}, figures.line.exchanges);
}

void write_failures(PrometheusText& text, const Figures& figures) {
  for (const FailureReason& reason : kFailureReasons) {
    // Written even at 0, so each reason has a series from the start.
    text.sample({{"reason", reason.reason}}, figures.line.*reason.count);
  }
}

void write_stale_answers(PrometheusText& text, const Figures& figures) {
  text.sample({}, figures.line.stale_answers);
}

void write_cycles(PrometheusText& text, const Figures& figures) {
  for (const auto& [unit, figure] : figures.units) {
    for (std::size_t outcome = 0; outcome < figure.cycles.size(); ++outcome) {
      if (figure.cycles[outcome] == 0) continue;  // an outcome that never happened
      text.sample({{"outcome", kOutcomes[outcome]}, {"unit", unit}}, figure.cycles[outcome]);
    }
  }
}

// Only for a unit with a record stored.
void write_last_stored(PrometheusText& text, const Figures& figures) {
  for (const auto& [unit, figure] : figures.units) {
    if (figure.last_stored > 0) text.sample({{"unit", unit}}, figure.last_stored);
  }
}

void write_not_stored(PrometheusText& text, const Figures& figures) {
  for (const auto& [unit, figure] : figures.units) {
    if (figure.history) text.sample({{"unit", unit}}, figure.not_stored);
  }
}

void write_behind_lines(PrometheusText& text, const Figures& figures) {
  for (const auto& [output, progress] : figures.forwarding) {
    text.sample({{"output", output}}, static_cast<double>(progress.lines_behind));
  }
}

void write_behind_seconds(PrometheusText& text, const Figures& figures) {
  for (const auto& [output, progress] : figures.forwarding) {
    text.sample({{"output", output}}, progress.seconds_behind);
  }
}

void write_lines_written(PrometheusText& text, const Figures& figures) {
  for (const auto& [output, progress] : figures.forwarding) {
    text.sample({{"output", output}}, progress.lines_written);
  }
}

void write_durations(PrometheusText& text, const Figures& figures) {
  for (const auto& [unit, figure] : figures.units) {
    // cycle_ended counts a completed cycle and its duration under one lock, so this count is 0
    // exactly when there are no durations to show.
    if (figure.cycles[static_cast<std::size_t>(CycleResult::completed)] == 0) continue;
    // The counts are handed over per bucket, each cycle in one bucket only, not as running sums.
    text.histogram({{"unit", unit}}, kBucketBounds, figure.durations.data(),
                   MetricsSink::kBucketCount, figure.seconds);
  }
}

// The families after the points', in the order served: name, HELP, type, samples.
struct Family {
  const char* name;
  const char* help;
  MetricType type;
  // Writes samples only: text() has already opened the family with its name, help and type.
  // write_points opens its families itself and is therefore not in this table.
  void (*write)(PrometheusText&, const Figures&);
};
// clang-format off
constexpr Family kFamilies[] = {
    {"kvhost_build_info", "the kvhost serving these metrics, by version; always 1", MetricType::gauge, write_build_info},
    {"kvhost_setting", "the unit's settings (kvhost fields: setting), by point key, each in the point's unit as the MQTT state gives it, a text by its code (kvhost fields: states)", MetricType::gauge, write_settings},
    {"kvhost_alarm", "1 while the alarm is raised (the view's \"AlertArray\")", MetricType::gauge, write_alarms},
    {"kvhost_unit_up", "1 while the unit completes its cycles, 0 once it is offline", MetricType::gauge, write_up},
    {"kvhost_last_cycle_timestamp_seconds", "when the unit's last cycle completed, seconds since the epoch", MetricType::gauge, write_last_cycle},
    {"kvhost_exchanges_total", "Modbus exchanges performed on the line", MetricType::counter, write_exchanges},
    {"kvhost_exchange_failures_total", "failed attempts of exchanges, by reason", MetricType::counter, write_failures},
    {"kvhost_stale_answers_total", "Modbus TCP answers carrying another request's transaction id, discarded", MetricType::counter, write_stale_answers},
    {"kvhost_cycles_total", "polling cycles, by unit and outcome", MetricType::counter, write_cycles},
    {"kvhost_cycle_seconds", "duration of polling cycles", MetricType::histogram, write_durations},
    {"kvhost_history_last_stored_timestamp_seconds", "when the unit's last record was stored in the history, seconds since the epoch", MetricType::gauge, write_last_stored},
    {"kvhost_history_records_not_stored_total", "completed cycles whose record could not be stored in the history", MetricType::counter, write_not_stored},
    {"kvhost_output_behind_lines", "records of the history that the output has not had acknowledged yet", MetricType::gauge, write_behind_lines},
    {"kvhost_output_behind_seconds", "how much older the last record the output had acknowledged is than the history's newest", MetricType::gauge, write_behind_seconds},
    {"kvhost_output_lines_written_total", "lines of the history the output's peer acknowledged since the start", MetricType::counter, write_lines_written},
};
// clang-format on

}  // namespace

// To be called with `mutex` held. The first call for a name creates its entry, and empty `points`
// mark it as new; both vectors are then sized to kPointCount, so that the writing functions can
// index them even before a cycle has completed.
MetricsSink::UnitFigures& MetricsSink::unit_figures(const std::string& unit) {
  UnitFigures& found = figures.units[unit];
  if (found.points.empty()) {
    found.points.assign(view::kPointCount, 0);
    found.alarms.assign(view::kPointCount, 0);
  }
  return found;
}

bool MetricsSink::cycle_completed(const CompletedCycle& cycle) {
  const std::optional<DeviceModel::Record> record = record_of(cycle.record);
  if (!record) return true;
  // The values are worked out before the lock is taken.
  std::vector<double> points(view::kPointCount, 0);
  std::vector<unsigned char> alarms(view::kPointCount, 0);
  for (std::size_t i = 0; i < view::kPointCount; ++i) {
    const view::Point& point = view::kPoints[i];
    if (point.numeric) {
      points[i] = view::point_value(point, *record).number;
    } else if (const std::optional<unsigned> code = text_code(point, *record)) {
      points[i] = *code;
    }
    if (point.alarm) alarms[i] = view::alarm_raised(point, *record) ? 1 : 0;
  }
  const std::lock_guard<std::mutex> lock(mutex);
  UnitFigures& unit = unit_figures(cycle.unit);
  unit.points.swap(points);
  unit.alarms.swap(alarms);
  unit.has_values = true;
  unit.up = 1;
  unit.last_cycle = std::chrono::duration<double>(cycle.time.time_since_epoch()).count();
  return true;
}

void MetricsSink::cycle_ended(const CycleEnd& end) {
  const std::lock_guard<std::mutex> lock(mutex);
  UnitFigures& unit = unit_figures(end.unit);
  ++unit.cycles[static_cast<std::size_t>(end.result)];
  if (end.result == CycleResult::completed) {
    const std::size_t bucket = static_cast<std::size_t>(
        std::lower_bound(std::begin(kBucketBounds), std::end(kBucketBounds), end.seconds) -
        std::begin(kBucketBounds));
    ++unit.durations[bucket];
    unit.seconds += end.seconds;
  }
  switch (end.storing) {
    case Storing::no_history:
      break;
    case Storing::stored:
      unit.history = true;
      unit.last_stored =
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      break;
    case Storing::not_stored:
      unit.history = true;
      ++unit.not_stored;
      break;
  }
  figures.line = end.line;
}

void MetricsSink::unit_availability(const std::string& unit_name, bool online) {
  const std::lock_guard<std::mutex> lock(mutex);
  UnitFigures& unit = unit_figures(unit_name);
  unit.up = online ? 1 : 0;
  // Takes the unit's points, settings and alarms out of the text, while its counts, durations and
  // last cycle time stay. Coming online does not bring the values back; only the next completed
  // cycle does.
  if (!online) unit.has_values = false;
}

MetricsSink::Figures MetricsSink::copy_of_figures() const {
  Figures copy;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    copy = figures;
  }
  if (board) copy.forwarding = board->figures();
  return copy;
}

namespace {

void write_text(PrometheusText& text, const Figures& figures, const SetPointLimits& limits,
                const std::string& site) {
  if (!site.empty()) text.label_every_series({"site", site});
  write_points(text, figures, limits);
  for (const Family& family : kFamilies) {
    text.family(family.name, family.help, family.type);
    family.write(text, figures);
  }
  text.written();
}

// The text compressed goes out in pieces of this size.
constexpr std::size_t kPieceBytes = 16 * 1024;
constexpr int kScrapeGzipLevel = 6;

}  // namespace

std::string MetricsSink::text() const {
  const Figures copy = copy_of_figures();
  std::string out;
  out.reserve(last_size + last_size / 8);
  PrometheusText text(out);
  write_text(text, copy, limits, site_name);
  last_size = out.size();
  return out;
}

std::string MetricsSink::gzipped_text() const {
  const Figures copy = copy_of_figures();
  std::string compressed;
  // zlib's default level, not the writers' fastest: a scrape comes every few seconds at most,
  // and its series repeat at a distance that level 1's short search misses (247 units: 462 KB
  // on the wire at level 1, about 360 KB at this level, some 50 ms of a core).
  GzipStream gzip(kScrapeGzipLevel);
  gzip.begin(compressed);
  std::string piece;
  piece.reserve(kPieceBytes + kPieceBytes / 4);
  PrometheusText text(
      piece, [&gzip](std::string& written) { gzip.add(written); }, kPieceBytes);
  write_text(text, copy, limits, site_name);
  gzip.finish();
  return compressed;
}

}  // namespace kv::app

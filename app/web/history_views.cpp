/*
 * Reads the history database for two pages: points over time for the chart, and the alarm log for
 * the list of changes. Each reader opens the database itself, takes records through a callback
 * that returns false once `stop` is true, and hands back an error text or nothing. read_trend
 * keeps only a low and a high per chart column, so its memory depends on the columns and points,
 * not on the number of records; trend_json then writes its result for the browser. Points are
 * passed around as indices into view::kPoints, which both sides must share.
 */
#include "app/web/history_views.h"

#include <jsoncpp/json/value.h>
#include <jsoncpp/json/writer.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <map>

#include "app/store/alarm_log.h"
#include "app/store/history_reader.h"
#include "app/store/trend_samples.h"
#include "app/web/point_text.h"
#include "view/device_model.h"
#include "view/points.h"

namespace kv::app {
namespace {

// The extremes of one point within one chart column. Until `used` is set the zeros are
// placeholders, not values, and the column yields no sample.
struct Column {
  bool used = false;
  std::int64_t low_time = 0;
  double low = 0;
  std::int64_t high_time = 0;
  double high = 0;
};

}  // namespace

// Adds to `trend` without clearing it, so the caller passes an empty one. On an error the record
// count may already have grown, but no series has been added.
std::optional<std::string> read_trend(const std::string& database, const TrendRequest& request,
                                      const std::function<bool()>& stop, Trend& trend) {
  HistoryReader reader;
  if (std::optional<std::string> error = reader.open(database)) return error;
  const int columns = std::clamp(request.columns, 10, 4000);
  // At least 1, so that an empty or reversed range does not divide by zero below.
  const double span = static_cast<double>(std::max<std::int64_t>(1, request.to - request.from));
  // By point, then by column.
  std::vector<std::vector<Column>> thinned(request.points.size(),
                                           std::vector<Column>(static_cast<std::size_t>(columns)));
  HistoryRange range;
  range.unit = request.unit;
  range.from = request.from;
  range.to = request.to;
  std::vector<const view::Point*> points;
  // The indices are not checked here: each must be a valid place in view::kPoints.
  for (const std::size_t point : request.points) points.push_back(&view::kPoints[point]);
  // The coarsest resolution that still gives each column its values (roll-ups per minute or
  // hour), else every record.
  const std::optional<std::string> error = each_trend_sample(
      reader, range, chart_resolution(request.to - request.from, static_cast<std::size_t>(columns)),
      points, {}, [&](const TrendSample& sample) {
        trend.records += sample.records;
        // A range of 3600 s in 800 columns puts a sample 1800 s after `from` in column 1800 / 3600
        // * 800 = 400. The clamp keeps a start outside the range, such as a roll-up beginning
        // before `from`, in the first or last column instead of outside the vector.
        const auto column = static_cast<std::size_t>(std::clamp<double>(
            static_cast<double>(sample.start - request.from) / span * columns, 0, columns - 1));
        for (std::size_t p = 0; p < request.points.size(); ++p) {
          Column& cell = thinned[p][column];
          // The first sample sets both extremes whatever its value. After that only a strictly
          // lower or higher one replaces them, so among equals the first one read keeps its time.
          if (!cell.used || sample.low[p] < cell.low) {
            cell.low = sample.low[p];
            cell.low_time = sample.start;
          }
          if (!cell.used || sample.high[p] > cell.high) {
            cell.high = sample.high[p];
            cell.high_time = sample.start;
          }
          cell.used = true;
        }
        return !stop();
      });
  if (error) return error;
  for (std::size_t p = 0; p < request.points.size(); ++p) {
    TrendSeries series{request.points[p], {}};
    for (const Column& cell : thinned[p]) {
      if (!cell.used) continue;
      // Samples must go forward in time for the chart's line: a high of 9 at 60 s and a low of 3
      // at 120 s are written as (60, 9), (120, 3). At equal times the low comes first.
      const bool low_first = cell.low_time <= cell.high_time;
      series.samples.emplace_back(low_first ? cell.low_time : cell.high_time,
                                  low_first ? cell.low : cell.high);
      // A column that held one steady value needs one sample. A roll-up whose low and high differ
      // still gives two, both at its start time.
      if (cell.low_time != cell.high_time || cell.low != cell.high) {
        series.samples.emplace_back(low_first ? cell.high_time : cell.low_time,
                                    low_first ? cell.high : cell.low);
      }
    }
    // A point without any sample keeps its empty series, so the series match the request in number
    // and order.
    trend.series.push_back(std::move(series));
  }
  return std::nullopt;
}

std::string trend_json(const Trend& trend) {
  Json::Value root(Json::objectValue);
  root["records"] = static_cast<Json::Int64>(trend.records);
  Json::Value all(Json::arrayValue);
  for (const TrendSeries& series : trend.series) {
    const view::Point& point = view::kPoints[series.point];
    Json::Value one(Json::objectValue);
    one["key"] = point.key;
    one["label"] = std::string(point.label) + " " + point.gloss;
    one["unit"] = shown_unit(point).unit;
    Json::Value samples(Json::arrayValue);
    for (const auto& [time, value] : series.samples) {
      Json::Value sample(Json::arrayValue);
      sample.append(static_cast<Json::Int64>(time));
      sample.append(value);
      samples.append(sample);
    }
    one["samples"] = samples;
    all.append(one);
  }
  root["series"] = all;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, root);
}

std::optional<std::string> read_alarm_changes(const std::string& database, std::int64_t from,
                                              std::size_t most, const std::function<bool()>& stop,
                                              std::vector<ShownChange>& changes, bool& cut,
                                              std::vector<SiteState::Unit>& units) {
  HistoryReader reader;
  if (std::optional<std::string> error = reader.open(database)) return error;
  AlarmLog log(reader);
  HistoryRange range;
  range.from = from;
  std::deque<ShownChange> latest;
  cut = false;
  std::optional<std::string> error = log.changes(range, [&](const LoggedChange& change) {
    const view::Point* point = view::find_point(change.alarm);
    // An alarm the device model does not know has no index to show it by: it is passed over and
    // the reading goes on.
    if (point == nullptr) return true;
    latest.push_back({change.time, change.unit,
                      static_cast<std::size_t>(point - view::kPoints.data()), change.raised});
    // Dropping from the front leaves the last `most` changes read, so memory stays bounded however
    // long the log is. With `most` at 2, a third change pushes out the first and sets `cut`.
    if (latest.size() > most) {
      latest.pop_front();
      cut = true;
    }
    return !stop();
  });
  if (error) return error;
  changes.assign(latest.begin(), latest.end());
  std::vector<RaisedAlarm> raised;
  error = log.raised("", std::numeric_limits<std::int64_t>::max(), raised);
  if (error) return error;
  for (const RaisedAlarm& alarm : raised) {
    const view::Point* point = view::find_point(alarm.alarm);
    if (point == nullptr) continue;
    const auto index = static_cast<std::size_t>(point - view::kPoints.data());
    for (SiteState::Unit& unit : units) {
      // Zero means the alarm is not raised in the latest records, and the log must not raise it
      // again. Otherwise the time only moves back: 5000 becomes 3000 when the log says 3000, but
      // stays when it says 6000.
      std::int64_t& since = unit.raised_since[index];
      if (unit.name == alarm.unit && since != 0 && alarm.since < since) since = alarm.since;
    }
  }
  return std::nullopt;
}

}  // namespace kv::app

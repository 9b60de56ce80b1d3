#include "app/web/history_views.h"

#include <jsoncpp/json/value.h>
#include <jsoncpp/json/writer.h>

#include <algorithm>
#include <limits>
#include <map>

#include "app/store/history_reader.h"
#include "app/web/point_text.h"
#include "record/record.h"
#include "view/points.h"

namespace kv::app {
namespace {

struct Column {
  bool used = false;
  std::int64_t low_time = 0;
  double low = 0;
  std::int64_t high_time = 0;
  double high = 0;
};

}  // namespace

std::optional<std::string> read_trend(const std::string& database, const TrendRequest& request,
                                      const std::function<bool()>& stop, Trend& trend) {
  HistoryReader reader;
  if (std::optional<std::string> error = reader.open(database)) return error;
  const int columns = std::clamp(request.columns, 10, 4000);
  const double span = static_cast<double>(std::max<std::int64_t>(1, request.to - request.from));
  // By point, then by column.
  std::vector<std::vector<Column>> thinned(request.points.size(),
                                           std::vector<Column>(static_cast<std::size_t>(columns)));
  HistoryRange range;
  range.unit = request.unit;
  range.from = request.from;
  range.to = request.to;
  const std::optional<std::string> error = reader.each(range, [&](const HistoryRow& row) {
    ++trend.records;
    const std::optional<KV7120PD9HX2_Data_t> record = record_of(row.record);
    if (!record) return !stop();
    const auto column = static_cast<std::size_t>(std::clamp<double>(
        static_cast<double>(row.time - request.from) / span * columns, 0, columns - 1));
    for (std::size_t p = 0; p < request.points.size(); ++p) {
      const view::Point& point = view::kPoints[request.points[p]];
      const double value = view::point_value(point, *record).number;
      Column& cell = thinned[p][column];
      if (!cell.used || value < cell.low) {
        cell.low = value;
        cell.low_time = row.time;
      }
      if (!cell.used || value > cell.high) {
        cell.high = value;
        cell.high_time = row.time;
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
      const bool low_first = cell.low_time <= cell.high_time;
      series.samples.emplace_back(low_first ? cell.low_time : cell.high_time,
                                  low_first ? cell.low : cell.high);
      if (cell.low_time != cell.high_time || cell.low != cell.high) {
        series.samples.emplace_back(low_first ? cell.high_time : cell.low_time,
                                    low_first ? cell.high : cell.low);
      }
    }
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
                                              std::int64_t most_records,
                                              const std::function<bool()>& stop,
                                              std::vector<ShownChange>& changes, bool& cut) {
  HistoryReader reader;
  if (std::optional<std::string> error = reader.open(database)) return error;
  std::vector<UnitSummary> units;
  if (std::optional<std::string> error = reader.summary(units)) return error;
  std::int64_t read = 0;
  cut = false;
  for (const UnitSummary& unit : units) {
    std::vector<bool> before;
    HistoryRange range;
    range.unit = unit.unit;
    range.from = from;
    const std::optional<std::string> error = reader.each(range, [&](const HistoryRow& row) {
      if (++read > most_records || stop()) {
        cut = true;
        return false;
      }
      const std::optional<KV7120PD9HX2_Data_t> record = record_of(row.record);
      if (!record) return true;
      std::vector<bool> now(view::kPointCount, false);
      for (std::size_t i = 0; i < view::kPointCount; ++i) {
        if (view::kPoints[i].alarm) now[i] = view::alarm_raised(view::kPoints[i], *record);
      }
      for (std::size_t i = 0; i < now.size() && !before.empty(); ++i) {
        if (now[i] != before[i]) changes.push_back({row.time, row.unit, i, now[i]});
      }
      before.swap(now);
      return true;
    });
    if (error) return error;
    if (cut) break;
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const ShownChange& a, const ShownChange& b) { return a.time < b.time; });
  return std::nullopt;
}

}  // namespace kv::app

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/web/pages.h"

namespace kv::app {

// A trend: chosen points of one unit over a time range, thinned to at most two samples (the
// lowest and the highest, in their order) per column of the chart.
struct TrendRequest {
  std::string unit;
  std::vector<std::size_t> points;  // in view::kPoints, numeric
  std::int64_t from = 0;            // UTC seconds, inclusive
  std::int64_t to = 0;              // exclusive
  int columns = 800;
};
struct TrendSeries {
  std::size_t point;
  std::vector<std::pair<std::int64_t, double>> samples;  // UTC seconds, value in its unit shown
};
struct Trend {
  std::vector<TrendSeries> series;
  std::int64_t records = 0;  // records read
};
// Reads the trend from the history database; the error naming the file, or nothing. Stops
// early when `stop` says so.
std::optional<std::string> read_trend(const std::string& database, const TrendRequest& request,
                                      const std::function<bool()>& stop, Trend& trend);
// The trend as JSON for the page's chart.
std::string trend_json(const Trend& trend);

// From the history's alarm log: the changes of every unit at `from` or later (the latest
// `most` of them; `cut` tells whether there were more), and since when each alarm raised in
// the latest records is raised, into `units` where the log knows of it earlier. Stops early
// when `stop` says so.
std::optional<std::string> read_alarm_changes(const std::string& database, std::int64_t from,
                                              std::size_t most, const std::function<bool()>& stop,
                                              std::vector<ShownChange>& changes, bool& cut,
                                              std::vector<SiteState::Unit>& units);

}  // namespace kv::app

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/store/history_reader.h"
#include "view/points.h"

namespace kv::app {

// How finely a chart of `columns` columns over `seconds` reads the history: the coarsest
// resolution of which every column still gets a bucket (an hour, a minute), or every record
// (nothing).
std::optional<Resolution> chart_resolution(std::int64_t seconds, std::size_t columns);

// One sample of a trend: a record, or a unit's bucket per minute or per hour.
struct TrendSample {
  std::int64_t start = 0;  // UTC seconds: the record's time, or the bucket's start
  std::int64_t end = 0;    // the first second after it (a record: its time plus one)
  std::uint32_t records = 0;
  // Per point asked for: its lowest, highest and last value in the sample, in its unit.
  std::vector<double> low;
  std::vector<double> high;
  std::vector<double> last;
  // Per alarm asked for: in how many of the sample's records it was raised.
  std::vector<std::uint32_t> raised;
};

// The samples of the numeric `points` and the `alarms` of one unit's range, in time order:
// each record, or (with a resolution) each bucket, from the roll-ups where stored. The error
// or nothing; stops when `sample` answers false.
std::optional<std::string> each_trend_sample(HistoryReader& reader, const HistoryRange& range,
                                             std::optional<Resolution> resolution,
                                             const std::vector<const view::Point*>& points,
                                             const std::vector<const view::Point*>& alarms,
                                             const std::function<bool(const TrendSample&)>& sample);

// A point's number from the raw field value a record or a bucket holds, and the mean of
// `records` values whose raw sum is `sum`.
double point_number(const view::Point& point, unsigned raw);
double point_mean(const view::Point& point, std::uint64_t sum, std::uint32_t records);

}  // namespace kv::app

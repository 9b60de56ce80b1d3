/*
 * Turns a unit's history into samples for charts, one form for both records and buckets.
 * chart_resolution() picks how coarse to read, and each_trend_sample() passes each record or
 * bucket to the callback, with raw bucket fields scaled by point_number().
 */
#include "app/store/trend_samples.h"

#include <cmath>
#include <cstring>

#include "view/device_model.h"
#include "view/row.h"

namespace kv::app {

// Tries the hour first, then the minute. A day (86400 s) over 600 columns is too short for hours
// (2160000 s needed) but enough for minutes (36000 s). Zero columns count as one.
std::optional<Resolution> chart_resolution(std::int64_t seconds, std::size_t columns) {
  const auto count = static_cast<std::int64_t>(std::max<std::size_t>(columns, 1));
  for (const Resolution resolution : {Resolution::hour, Resolution::minute}) {
    if (seconds >= seconds_of(resolution) * count) return resolution;
  }
  return std::nullopt;
}

double point_number(const view::Point& point, unsigned raw) {
  // As view::point_value divides: in double precision, so 231 tenths is the double nearest 23.1.
  return static_cast<double>(raw) / std::round(1.0 / point.scale);
}

// Divides once, after summing the raw values: at scale 0.1, a sum of 693 over 3 records is 693 /
// (3 * 10) = 23.1. No records give NaN.
double point_mean(const view::Point& point, std::uint64_t sum, std::uint32_t records) {
  if (records == 0) return std::nan("");
  return static_cast<double>(sum) / (static_cast<double>(records) * std::round(1.0 / point.scale));
}

std::optional<std::string> each_trend_sample(
    HistoryReader& reader, const HistoryRange& range, std::optional<Resolution> resolution,
    const std::vector<const view::Point*>& points, const std::vector<const view::Point*>& alarms,
    const std::function<bool(const TrendSample&)>& sample) {
  // One sample is filled again for each call, so a callback that keeps it must copy it.
  TrendSample current;
  current.low.resize(points.size());
  current.high.resize(points.size());
  current.last.resize(points.size());
  current.raised.resize(alarms.size());
  if (!resolution) {
    DeviceModel::Record record{};
    return reader.each(range, [&](const HistoryRow& row) {
      // Answering true passes over a record of another length and goes on with the next.
      if (row.record.size() != DeviceModel::record_size) return true;
      std::memcpy(record.bytes, row.record.data(), DeviceModel::record_size);
      current.start = row.time;
      current.end = row.time + 1;
      current.records = 1;
      for (std::size_t i = 0; i < points.size(); ++i) {
        const view::PointValue value = view::point_value(*points[i], record);
        // A single record is its own lowest, highest and last value; a value that is not a number
        // becomes NaN.
        current.low[i] = current.high[i] = current.last[i] =
            value.is_number ? value.number : std::nan("");
      }
      for (std::size_t i = 0; i < alarms.size(); ++i) {
        current.raised[i] = view::alarm_raised(*alarms[i], record) ? 1 : 0;
      }
      return sample(current);
    });
  }
  // The buckets' fields: each point's value, then each alarm's flag.
  std::vector<std::size_t> fields;
  // Every point adds exactly one field, and so does every alarm after them, so positions match:
  // with 2 points, alarm 0 is bucket.fields[2].
  for (const view::Point* point : points) {
    fields.push_back(
        point->value_row != nullptr ? polled_field_at(point->value_row->offset).value_or(0) : 0);
  }
  for (const view::Point* alarm : alarms) {
    fields.push_back(
        alarm->alarm_row != nullptr ? polled_field_at(alarm->alarm_row->offset).value_or(0) : 0);
  }
  const std::int64_t seconds = seconds_of(*resolution);
  return reader.each_bucket(range, *resolution, fields, [&](const UnitBucket& one) {
    const Bucket& bucket = one.bucket;
    current.start = bucket.start;
    current.end = bucket.start + seconds;
    current.records = bucket.records;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const FieldSummary& field = bucket.fields[i];
      current.low[i] = point_number(*points[i], field.low);
      current.high[i] = point_number(*points[i], field.high);
      current.last[i] = point_number(*points[i], field.last);
    }
    for (std::size_t i = 0; i < alarms.size(); ++i) {
      // The number of the bucket's records in which the flag was not zero.
      current.raised[i] = bucket.fields[points.size() + i].nonzero;
    }
    return sample(current);
  });
}

}  // namespace kv::app

/*
 * Turns per-minute or per-hour roll-ups of the history into CSV or ndjson text. The constructor
 * settles once which polled field each point reads; a caller asks the history reader for exactly
 * those fields, and the line functions find them again by position. Header and lines walk the same
 * points and the same figure table, which keeps names and values aligned. Writing the text out is
 * left to the caller.
 */
#include "app/history/bucket_table.h"

#include <jsoncpp/json/writer.h>

#include "app/base/setup_error.h"
#include "app/base/time_text.h"
#include "app/history/point_columns.h"
#include "app/store/trend_samples.h"
#include "view/row.h"

namespace kv::app {
namespace {

// What a numeric point's column shows of a bucket, in the order of its columns.
struct Figure {
  const char* suffix;
  // Only the mean uses `records`; the other figures take it so that one signature fits the whole
  // table.
  double (*of)(const view::Point& point, const FieldSummary& field, std::uint32_t records);
};

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. An entry added here appears in the header and in both line forms.
constexpr Figure kFigures[] = {
    {"min", [](const view::Point& p, const FieldSummary& f,
               std::uint32_t) { return point_number(p, f.low); }},
    {"max", [](const view::Point& p, const FieldSummary& f,
               std::uint32_t) { return point_number(p, f.high); }},
    {"mean", [](const view::Point& p, const FieldSummary& f,
                std::uint32_t records) { return point_mean(p, f.sum, records); }},
    {"last", [](const view::Point& p, const FieldSummary& f,
                std::uint32_t) { return point_number(p, f.last); }},
};

}  // namespace

BucketTable::BucketTable(const std::vector<const view::Point*>& points) {
  for (const view::Point* point : points) {
    // Numeric is tested first, so a point that is also an alarm is rolled up as a number. A text
    // matches neither and leaves the row null.
    const view::Row* row = point->numeric ? point->value_row
                           : point->alarm ? point->alarm_row
                                          : nullptr;
    const std::optional<std::size_t> field =
        row != nullptr ? polled_field_at(row->offset) : std::nullopt;
    if (!field) {
      throw SetupError(std::string("point ") + point->key +
                       " is a text; --every rolls up numbers and alarms");
    }
    // Both lists grow together: columns[i] is read from fields[i] of a bucket.
    columns.push_back(point);
    chosen.push_back(*field);
  }
}

// One numeric and one alarm point give 3 + 4 + 1 = 8 columns.
std::string BucketTable::csv_header() const {
  std::string header = "time,unit,records";
  for (const view::Point* point : columns) {
    if (!point->numeric) {
      header += std::string(",") + point->key + "_raised";
      continue;
    }
    for (const Figure& figure : kFigures)
      header += std::string(",") + point->key + "_" + figure.suffix;
  }
  return header;
}

std::string BucketTable::csv_line(const UnitBucket& row) const {
  const Bucket& bucket = row.bucket;
  std::string line = local_time_text(bucket.start) + "," + csv_field(row.unit) + "," +
                     std::to_string(bucket.records);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Relies on the bucket having been read with fields(), in that order.
    const FieldSummary& field = bucket.fields[i];
    if (!columns[i]->numeric) {
      line += "," + std::to_string(field.nonzero);
      continue;
    }
    for (const Figure& figure : kFigures) {
      line += "," + number_text(figure.of(*columns[i], field, bucket.records));
    }
  }
  return line;
}

std::string BucketTable::ndjson_line(const UnitBucket& row) const {
  const Bucket& bucket = row.bucket;
  std::string line = "{\"time\":\"" + local_time_text(bucket.start) +
                     "\",\"unit\":" + Json::valueToQuotedString(row.unit.c_str()) +
                     ",\"records\":" + std::to_string(bucket.records);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const FieldSummary& field = bucket.fields[i];
    line += std::string(",\"") + columns[i]->key + "\":{";
    if (!columns[i]->numeric) {
      line += "\"raised\":" + std::to_string(field.nonzero) + "}";
      continue;
    }
    // Counted by index because the first figure has no comma before it.
    for (std::size_t f = 0; f < std::size(kFigures); ++f) {
      line += std::string(f == 0 ? "" : ",") + "\"" + kFigures[f].suffix +
              "\":" + number_text(kFigures[f].of(*columns[i], field, bucket.records));
    }
    line += "}";
  }
  return line + "}";
}

}  // namespace kv::app

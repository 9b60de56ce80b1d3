#pragma once

#include <string>
#include <vector>

#include "app/store/history_reader.h"
#include "view/points.h"

namespace kv::app {

// The columns of `kvhost history --every`: per numeric point its lowest, highest, mean and
// last value in the minute or hour, per alarm in how many of its records it was raised. Throws
// SetupError for a point that is neither (a text).
class BucketTable {
 public:
  explicit BucketTable(const std::vector<const view::Point*>& points);

  // The polled fields the buckets must hold, in the order the lines read them.
  const std::vector<std::size_t>& fields() const { return chosen; }

  std::string csv_header() const;
  std::string csv_line(const UnitBucket& bucket) const;
  std::string ndjson_line(const UnitBucket& bucket) const;

 private:
  std::vector<const view::Point*> columns;
  std::vector<std::size_t> chosen;
};

}  // namespace kv::app

#pragma once

#include <string>

#include "app/store/history_reader.h"

namespace kv::app {

// --unit, --from and --to of `kvhost history` and `kvhost plot`, as given.
struct RangeOptions {
  std::string unit;
  std::string from;
  std::string to;
};

// The rows they select; relative times count back from now. Throws SetupError for a text
// that is not a time.
HistoryRange history_range(const RangeOptions& options);

// The database opened for reading; throws SetupError naming the file when it cannot be.
void open_history(HistoryReader& reader, const std::string& file);

// Throws SetupError, listing the units `file` holds records of, unless it holds a record of
// `unit` (empty: any unit).
void check_unit_held(HistoryReader& reader, const std::string& file, const std::string& unit);
// A warning line for each damaged block that the reader passed over.
void tell_skipped(const HistoryReader& reader);

}  // namespace kv::app

/*
 * Prepares reads of a history database and turns bad input into SetupError before rows are
 * fetched. Option texts become a range, the file is checked and opened, and a unit name is matched
 * against the reader's summary. The reader passed to check_unit_held must already be open.
 */
#include "app/history/history_range.h"

#include <sys/stat.h>

#include <ctime>

#include "app/base/log.h"
#include "app/base/setup_error.h"
#include "app/base/text_checks.h"
#include "app/history/time_argument.h"

namespace kv::app {

HistoryRange history_range(const RangeOptions& options) {
  HistoryRange range;
  range.unit = options.unit;
  // One clock reading serves both bounds: with now at 1000000, "-24h" gives 913600 and "-1h" gives
  // 996400.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  std::string error;
  for (const auto& [text, bound] :
       {std::pair{&options.from, &range.from}, {&options.to, &range.to}}) {
    // An empty text leaves its bound as HistoryRange initialised it.
    if (text->empty()) continue;
    const std::optional<std::int64_t> seconds = parse_time_argument(*text, now, error);
    if (!seconds) throw SetupError(error);
    *bound = *seconds;
  }
  return range;
}

void open_history(HistoryReader& reader, const std::string& file) {
  struct stat info {};
  // Tested before opening, so that a directory gets advice that fits it.
  if (stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw SetupError(file +
                     " is a directory of record files; this reads a history database "
                     "(--history FILE.db); kvhost decode prints one record file");
  }
  if (stat(file.c_str(), &info) != 0) throw SetupError("no history database " + file);
  if (std::optional<std::string> error = reader.open(file)) throw SetupError(*error);
}

void check_unit_held(HistoryReader& reader, const std::string& file, const std::string& unit) {
  if (unit.empty()) return;
  // Checked first, because the refusal below repeats the name in its message.
  if (has_control_character(unit)) {
    throw SetupError("--unit: a unit's name holds no control character");
  }
  std::vector<UnitSummary> units;
  if (std::optional<std::string> error = reader.summary(units)) throw SetupError(*error);
  std::string names;
  for (const UnitSummary& held : units) {
    if (held.unit == unit) return;
    // Gathered for the refusal only; a match returns early and drops it.
    names += (names.empty() ? "" : ", ") + held.unit;
  }
  throw SetupError(
      "no record of a unit named " + unit + " in " + file +
      (names.empty() ? std::string(", which holds no records yet") : "; its units: " + names));
}

void tell_skipped(const HistoryReader& reader) {
  for (const std::string& block : reader.skipped()) {
    Log().warning("history database " + reader.path() + ": " + block);
  }
}

}  // namespace kv::app

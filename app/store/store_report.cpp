/*
 * Keeps one tally per record asked for and logs the first failure of each kind as it happens;
 * finish() reads the tallies, so it belongs after the last record.
 */
#include "app/store/store_report.h"

namespace kv::app {

void StoreReport::stored() {
  ++asked;
  latest_ok = true;
}

void StoreReport::not_stored(const StoreFailure& failure) {
  ++asked;
  ++failures;
  latest_ok = false;
  if (by_kind[failure.kind]++ == 0) out.error("history: " + failure.text);
}

void StoreReport::lost(const StoreFailure& failure) {
  // stored() has counted this record already and not_stored() counts it again.
  --asked;
  not_stored(failure);
}

void StoreReport::finish() {
  if (failures == 0) return;
  std::string line = "history: " + std::to_string(failures) + " of " + std::to_string(asked) +
                     (asked == 1 ? " record" : " records") + " not stored";
  // With a single kind the breakdown would only repeat the total.
  if (by_kind.size() > 1) {
    const char* separator = " (";
    for (const auto& [kind, count] : by_kind) {
      line += separator + std::to_string(count) + ": " + kind;
      separator = ", ";
    }
    line += ")";
  }
  out.error(line);
}

}  // namespace kv::app

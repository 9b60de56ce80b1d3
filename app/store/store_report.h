#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "app/base/log.h"

namespace kv::app {

// Why one record could not be stored. Failures of the same `kind` (e.g. "No space left on
// device") are reported once; `text` is the whole line, naming the store and the reason.
struct StoreFailure {
  std::string kind;
  std::string text;
};

// What became of every record a store was asked to keep, for any kind of store. The first
// failure of each kind gives one line on the log; later ones of that kind are only counted,
// and finish() gives the count. A run that asked for a record and could not store it ends
// with exit status 1 (see all_stored()).
class StoreReport {
 public:
  explicit StoreReport(Log log = {}) : out(std::move(log)) {}

  void stored();
  void not_stored(const StoreFailure& failure);
  // A record counted as stored was lost after all (its round could not be committed).
  void lost(const StoreFailure& failure);

  // Whether the latest record asked for was stored; true before any.
  bool latest_stored() const { return latest_ok; }
  bool all_stored() const { return failures == 0; }
  std::size_t not_stored_count() const { return failures; }

  // One closing line when any record was not stored: how many of how many.
  void finish();

 private:
  Log out;
  std::map<std::string, std::size_t> by_kind;
  std::size_t asked = 0;
  std::size_t failures = 0;
  bool latest_ok = true;
};

}  // namespace kv::app

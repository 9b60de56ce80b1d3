#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/store/record_store.h"

namespace kv::app {

// The stores of --history or --resume for the units of a site: one history database for them
// all (each unit's records under its name), or a directory of record files, which knows no
// units: a folder of its own for each unit, DIR/NAME, with several, DIR itself with one.
// Throws SetupError with one line when a store cannot be opened.
class UnitStores {
 public:
  UnitStores(const std::string& path, StoreAccess access, const Retention& retention,
             const std::vector<std::string>& unit_names);

  // The store of the unit at `unit` in the list; nullptr without one.
  RecordStore* of(std::size_t unit) const { return of_unit[unit]; }
  // Why the unit has no store to resume from (a unit new to the site).
  const std::string& why_none(std::size_t unit) const { return missing[unit]; }

 private:
  std::vector<std::unique_ptr<RecordStore>> owned;
  std::vector<RecordStore*> of_unit;
  std::vector<std::string> missing;
};

}  // namespace kv::app

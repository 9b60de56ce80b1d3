#pragma once

#include <string>
#include <vector>

#include "app/store/record_store.h"
#include "app/store/store_report.h"

namespace kv::app {

// The rounds of a site's stores: begin() before the first unit of a round is polled, end() once
// its last unit's record is in (again at the round's end: then a no-op), so that each store
// writes a round's records in one transaction. A record that the round's end could not keep
// after all is told through its unit's report, as if it had failed when stored.
class StoreRounds {
 public:
  // The unit `unit` stores into `store` (nullptr: no history) and reports through `report`.
  void add(RecordStore* store, const std::string& unit, StoreReport& report);

  void begin();
  void end();

 private:
  struct Writer {
    RecordStore* store;
    std::string unit;
    StoreReport* report;
  };

  std::vector<RecordStore*> stores;
  std::vector<Writer> writers;
  bool open = false;
};

}  // namespace kv::app

/*
 * Opens and closes a round on every store together, then passes each loss a store returns to the
 * reports of the units it names.
 */
#include "app/store/store_rounds.h"

#include <algorithm>

namespace kv::app {

void StoreRounds::add(RecordStore* store, const std::string& unit, StoreReport& report) {
  if (store == nullptr) return;
  // A store shared by several units begins and ends its round once.
  if (std::find(stores.begin(), stores.end(), store) == stores.end()) stores.push_back(store);
  writers.push_back({store, unit, &report});
}

void StoreRounds::begin() {
  end();
  for (RecordStore* store : stores) store->begin_round();
  open = true;
}

void StoreRounds::end() {
  if (!open) return;
  open = false;
  for (RecordStore* store : stores) {
    const std::optional<RoundLoss> lost = store->end_round();
    if (!lost) continue;
    // A unit listed twice gets two lost() calls, one per entry.
    for (const std::string& unit : lost->units) {
      for (const Writer& writer : writers) {
        if (writer.store == store && writer.unit == unit) writer.report->lost(lost->failure);
      }
    }
  }
}

}  // namespace kv::app

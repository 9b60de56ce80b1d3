/*
 * Receives a device's records: a published one replaces the latest kept here and raises a counter,
 * while one for the history goes to the store and its outcome to the report.
 */
#include "app/host/host_services.h"

#include <chrono>

#include "app/store/record_store.h"

namespace kv::app {

void KvHostServices::send_sp(SMDVDevice&, int data_type, const unsigned char* data,
                             unsigned int length, bool) {
  // A null record is kept as an empty one and still counts as a publication.
  if (data == nullptr) length = 0;
  latest.assign(data, data + length);
  data_type_of_latest = data_type;
  ++published;
}

void KvHostServices::save_history(SMDVDevice&, const unsigned char* data, unsigned int length) {
  if (target.store == nullptr) return;
  if (data == nullptr) {
    report.not_stored({"no record", "the device handed over no record"});
  } else if (std::optional<StoreFailure> failure = target.store->store(
                 target.unit, target.slave, round.value_or(std::chrono::system_clock::now()), data,
                 length)) {
    report.not_stored(*failure);
  } else {
    report.stored();
  }
}

}  // namespace kv::app

#include "app/host/host_services.h"

#include <chrono>
#include <iostream>

#include "app/store/record_store.h"
#include "app/store/store_failures.h"

namespace kv::app {

void KvHostServices::send_sp(SMDVDevice&, int data_type, const unsigned char* data,
                             unsigned int length, bool) {
  if (data == nullptr) length = 0;
  latest.assign(data, data + length);
  data_type_of_latest = data_type;
  ++published;
}

void KvHostServices::save_history(SMDVDevice&, const unsigned char* data, unsigned int length) {
  if (target.store == nullptr || data == nullptr) return;
  if (std::optional<std::string> error = target.store->store(
          target.unit, target.slave, std::chrono::system_clock::now(), data, length)) {
    last_history_error = *error;
    ++not_stored;
    if (target.failures != nullptr) {
      target.failures->failed(*error);
    } else {
      std::cerr << "kvhost: history: " << *error << std::endl;
    }
  } else {
    last_history_error.clear();
  }
}

}  // namespace kv::app

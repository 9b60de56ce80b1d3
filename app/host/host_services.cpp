#include "app/host/host_services.h"

#include <iostream>

#include "app/store/history.h"

namespace kv::app {

void KvHostServices::send_sp(SMDVDevice&, int data_type, const unsigned char* data,
                             unsigned int length, bool) {
  if (data == nullptr) length = 0;
  latest.assign(data, data + length);
  data_type_of_latest = data_type;
  ++published;
}

void KvHostServices::save_history(SMDVDevice&, const unsigned char* data, unsigned int length) {
  if (store == nullptr || data == nullptr) return;
  if (std::optional<std::string> error = store->store(data, length)) {
    last_history_error = *error;
    std::cerr << "kvhost: history: " << *error << std::endl;
  } else {
    last_history_error.clear();
  }
}

}  // namespace kv::app

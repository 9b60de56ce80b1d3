/*
 * Puts a RecordFolder behind the RecordStore interface, ignoring unit, slave and time, with one
 * mutex taken by both calls so that a lookup never overlaps a write made through the same object.
 */
#include "app/store/directory_store.h"

#include "view/device_model.h"

namespace kv::app {

std::optional<StoreFailure> DirectoryStore::store(const std::string&, int,
                                                  std::chrono::system_clock::time_point,
                                                  const unsigned char* data, std::size_t length) {
  const std::lock_guard<std::mutex> lock(calls);
  return files.store(data, length);
}

std::optional<NewestRecord> DirectoryStore::newest(const std::string&, std::string& error) {
  const std::lock_guard<std::mutex> lock(calls);
  std::vector<std::string> skipped;
  std::optional<StoredRecord> stored =
      newest_record(files.directory(), DeviceModel::record_size, skipped, error);
  if (!stored) {
    // With no usable record, the reasons join the error text, as there is no result to carry them.
    for (const std::string& reason : skipped) error += "; skipped " + reason;
    return std::nullopt;
  }
  return NewestRecord{std::move(stored->path), std::move(stored->bytes), std::move(skipped)};
}

}  // namespace kv::app

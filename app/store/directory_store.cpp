#include "app/store/directory_store.h"

namespace kv::app {

std::optional<std::string> DirectoryStore::store(const std::string&, int,
                                                 std::chrono::system_clock::time_point,
                                                 const unsigned char* data, std::size_t length) {
  const std::lock_guard<std::mutex> lock(calls);
  return files.store(data, length);
}

std::optional<NewestRecord> DirectoryStore::newest(const std::string&, std::string& error) {
  const std::lock_guard<std::mutex> lock(calls);
  std::optional<StoredRecord> stored = newest_record(files.directory(), error);
  if (!stored) return std::nullopt;
  return NewestRecord{std::move(stored->path), std::move(stored->bytes)};
}

}  // namespace kv::app

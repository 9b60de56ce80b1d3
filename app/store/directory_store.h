#pragma once

#include <mutex>

#include "app/store/record_folder.h"
#include "app/store/record_store.h"

namespace kv::app {

// The directory layout behind the store interface: one file per record, no units (every
// unit's newest record is the directory's newest), nothing ever pruned.
class DirectoryStore : public RecordStore {
 public:
  explicit DirectoryStore(std::string directory) : files(std::move(directory)) {}

  // Creates the directory when it is missing; the error or nothing.
  std::optional<std::string> prepare() { return files.prepare(); }

  std::optional<StoreFailure> store(const std::string& unit, int slave,
                                    std::chrono::system_clock::time_point time,
                                    const unsigned char* data, std::size_t length) override;
  std::optional<NewestRecord> newest(const std::string& unit, std::string& error) override;

 private:
  RecordFolder files;
  std::mutex calls;
};

}  // namespace kv::app

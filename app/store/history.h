#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/store/store_report.h"

namespace kv::app {

// Stored records, one file each, in a directory: NNNNNNNNNN-YYYYMMDDTHHMMSS.rec, a sequence
// number (so that the newest is the highest, whatever the clock did) and the local time of
// storing. Each file is written under a temporary name, synced and renamed: a crash leaves
// either the whole record or none.
class HistoryStore {
 public:
  explicit HistoryStore(std::string directory);

  // Creates the directory when it is missing and finds the highest sequence number.
  std::optional<std::string> prepare();
  // Why the record was not stored, or nothing once it is.
  std::optional<StoreFailure> store(const unsigned char* data, std::size_t length);

  const std::string& directory() const { return folder; }

 private:
  std::string folder;
  std::uint64_t last_sequence = 0;
};

struct StoredRecord {
  std::string path;
  std::vector<unsigned char> bytes;
};

// The newest stored record of `directory`; nothing, with the reason in `error`, when the
// directory cannot be read or holds no record.
std::optional<StoredRecord> newest_record(const std::string& directory, std::string& error);

}  // namespace kv::app

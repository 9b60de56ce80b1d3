#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/store/store_report.h"

namespace kv::app {

// Stored records, one file each, in a directory: NNNNNNNNNN-YYYYMMDDTHHMMSS.rec, a sequence
// number of ten digits or more (so that the newest is the highest, whatever the clock did)
// and the local time of storing.
//
// One writer per directory: prepare() takes a lock on it, and a second writer is refused.
// Each record is written to a temporary file of an unpredictable name, created exclusively
// and never through a link, synced, and then given its name only where no file of that name
// exists: a crash leaves either the whole record or none, and nothing already there is ever
// replaced or written through. Temporary files that a killed run left are removed at start.
class RecordFolder {
 public:
  explicit RecordFolder(std::string directory);
  ~RecordFolder();
  RecordFolder(const RecordFolder&) = delete;
  RecordFolder& operator=(const RecordFolder&) = delete;

  // Creates the directory when it is missing, locks it, removes stale temporary files and
  // finds the highest sequence number. The error is one line naming the directory.
  std::optional<std::string> prepare();
  // Why the record was not stored, or nothing once it is.
  std::optional<StoreFailure> store(const unsigned char* data, std::size_t length);

  const std::string& directory() const { return folder; }

 private:
  std::optional<StoreFailure> failure(const std::string& what, int error) const;

  std::string folder;
  int folder_fd = -1;  // holds the lock
  std::uint64_t last_sequence = 0;
};

struct StoredRecord {
  std::string path;
  std::vector<unsigned char> bytes;
};

// The newest intact record of `directory`: a regular file (not a link) of exactly `size`
// bytes. Each newer record that is not intact is named in `skipped` with the reason. Nothing,
// with the reason in `error`, when the directory cannot be read or holds no intact record.
std::optional<StoredRecord> newest_record(const std::string& directory, std::size_t size,
                                          std::vector<std::string>& skipped, std::string& error);

}  // namespace kv::app

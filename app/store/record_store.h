#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/history_path.h"
#include "app/store/store_report.h"

namespace kv::app {

// How long a history database keeps each unit's records, and their roll-ups (per minute and
// per hour); 0 keeps them all.
struct Retention {
  int keep_days = 0;
  int keep_records = 0;
  int keep_rollups_days = 0;

  // Every record is kept (the roll-ups may still go).
  bool keeps_all() const { return keep_days == 0 && keep_records == 0; }
};

struct NewestRecord {
  std::string source;  // where it came from, for messages: a file, or the database and row
  std::vector<unsigned char> bytes;
  std::vector<std::string> skipped;  // newer records passed over as not intact, with why
};

// Records that a round had stored and that are not stored after all: the round's transaction
// could not be committed. One entry in `units` per record lost.
struct RoundLoss {
  StoreFailure failure;
  std::vector<std::string> units;
};

// Where the records that the devices hand over are kept: a history database (one file for
// every unit) or a directory of record files. Each store serialises its own calls, so the
// units of one site can share it whatever thread polls them.
class RecordStore {
 public:
  virtual ~RecordStore() = default;

  // The records stored from begin_round() to end_round() are written together (one transaction
  // of a database); end_round() then prunes within the round's budget. A record stored outside
  // a round is written on its own. end_round() tells what the round lost, if anything.
  virtual void begin_round() {}
  virtual std::optional<RoundLoss> end_round() { return std::nullopt; }

  // Nothing once the record is stored; otherwise why not, with the kind of failure (e.g.
  // "No space left on device") so that repeats of one kind can be told apart.
  virtual std::optional<StoreFailure> store(const std::string& unit, int slave,
                                            std::chrono::system_clock::time_point time,
                                            const unsigned char* data, std::size_t length) = 0;
  // The unit's newest record; nothing, with the reason in `error`, when there is none.
  virtual std::optional<NewestRecord> newest(const std::string& unit, std::string& error) = 0;
};

enum class StoreAccess { store, resume };

// The store at `path`: an existing directory, or a name that is neither an existing file nor
// ends in ".db", is the directory layout (created when missing, to store); anything else is a
// history database (created when missing, to store). Nothing, with the reason in `error`,
// when it cannot be opened, or when `retention` asks for pruning that the directory layout
// does not do.
std::unique_ptr<RecordStore> open_record_store(const std::string& path, StoreAccess access,
                                               const Retention& retention, std::string& error);

}  // namespace kv::app

#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "app/store/alarm_tracker.h"
#include "app/store/history_folding.h"
#include "app/store/history_retention.h"
#include "app/store/record_store.h"
#include "app/store/sqlite_database.h"

namespace kv::app {

// Every unit's records in one SQLite database (see history_schema.h), one row per stored
// record and one row per change of an alarm, written in the same transaction. WAL journal: a
// crash at any moment leaves every row that was committed before it and a readable database;
// readers never block the poller, and the journal files stay when it stops, so that a reader
// who may not write the folder can still read.
//
// One writer per database: opening to store takes a lock on the file (never through a
// symbolic link), and a second writer is refused. Within a round every record goes into one
// transaction, committed at end_round(); then, within a budget per round for all the units and
// in a transaction of its own, retention (history_retention.h), and each unit's rows beyond a
// block folded and its blocks rolled up (history_folding.h): a database of an earlier layout is
// so converted over the rounds. compact() does that work at once.
class SqliteStore : public RecordStore {
 public:
  // Nothing, with the reason in `error`, when the database cannot be opened or is not a
  // history database.
  static std::unique_ptr<SqliteStore> open(const std::string& path, StoreAccess access,
                                           const Retention& retention, std::string& error);
  ~SqliteStore() override;

  std::optional<StoreFailure> store(const std::string& unit, int slave,
                                    std::chrono::system_clock::time_point time,
                                    const unsigned char* data, std::size_t length) override;
  std::optional<NewestRecord> newest(const std::string& unit, std::string& error) override;
  void begin_round() override;
  std::optional<RoundLoss> end_round() override;

  // The alarms raised now in `unit` and since when (UTC seconds), by point key.
  std::map<std::string, std::int64_t> raised_alarms(const std::string& unit);

  // Folds every unit's rows beyond a block and rolls up their blocks, a transaction every few
  // steps of work, telling `progress` the records folded so far (of `total`, the rows there
  // were), then gives the free pages back (VACUUM). A kill at any moment leaves a database
  // that every reader reads whole. The error or nothing.
  std::optional<std::string> compact(
      const std::function<void(std::int64_t done, std::int64_t total)>& progress);

 private:
  SqliteStore(std::string path, const Retention& retention);
  std::optional<std::string> connect(StoreAccess access);
  std::optional<std::string> lock_file();
  std::optional<std::string> insert(const std::string& unit, int slave, std::int64_t time,
                                    const unsigned char* data, std::size_t length);
  std::optional<std::string> seed_alarms(const std::string& unit);
  void prune();
  // For resuming when the unit's rows hold no intact record: the newest intact one of its
  // newest blocks; each damaged block or record passed over is a line in `skipped`.
  std::optional<NewestRecord> newest_in_blocks(const std::string& unit,
                                               std::vector<std::string>& skipped,
                                               std::string& error);
  // Ends a transaction that SQLite left open after a failure.
  void abandon();
  void forget_round();

  std::string file;
  Retention keep;
  std::mutex calls;
  int lock_fd = -1;
  sqlite::Database database;
  std::unique_ptr<sqlite::Statement> insert_record;
  std::unique_ptr<sqlite::Statement> insert_change;
  AlarmTracker alarms;
  StoringClock clock{std::nullopt};
  HistoryPruner pruner;
  HistoryFolder folder{database};
  bool in_round = false;
  bool round_open = false;                 // the round's transaction has begun
  std::vector<std::string> round_units;    // one per record stored in it
  std::optional<RoundLoss> lost_in_round;  // rolled back by SQLite during the round
  bool prune_failure_reported = false;
};

}  // namespace kv::app

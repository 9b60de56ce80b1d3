#pragma once

#include <memory>
#include <mutex>

#include "app/store/record_store.h"
#include "app/store/sqlite_database.h"

namespace kv::app {

// Every unit's records in one SQLite database, one row per stored record: the unit's name and
// slave, the time (UTC seconds), the local time of the record's own stamp, and the record's
// bytes as the device handed them over. WAL journal: a crash at any moment leaves every row
// that was stored before it and a readable database; readers never block the poller.
class SqliteStore : public RecordStore {
 public:
  // Nothing, with the reason in `error`, when the database cannot be opened or is not a
  // history database.
  static std::unique_ptr<SqliteStore> open(const std::string& path, StoreAccess access,
                                           const Retention& retention, std::string& error);

  std::optional<StoreFailure> store(const std::string& unit, int slave,
                                    std::chrono::system_clock::time_point time,
                                    const unsigned char* data, std::size_t length) override;
  std::optional<NewestRecord> newest(const std::string& unit, std::string& error) override;

 private:
  SqliteStore(std::string path, const Retention& retention);
  std::optional<std::string> connect(StoreAccess access);
  std::optional<std::string> insert(const std::string& unit, int slave, std::int64_t time,
                                    const unsigned char* data, std::size_t length);
  void prune(const std::string& unit, std::int64_t time);

  std::string file;
  Retention keep;
  std::mutex calls;
  sqlite::Database database;
  bool prune_failure_reported = false;
};

// Sets up a new database or checks an existing one: the schema, WAL, and that the file is a
// history database. Shared with the reader of `kvhost history`.
std::optional<std::string> check_history_schema(sqlite::Database& database, bool create);

}  // namespace kv::app

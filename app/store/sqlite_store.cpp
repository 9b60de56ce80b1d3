#include "app/store/sqlite_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/base/log.h"
#include "app/base/time_text.h"
#include "app/store/store_time.h"

namespace kv::app {
namespace {

// "KVH1": tells our databases from any other SQLite file.
constexpr std::int64_t kApplicationId = 0x4B564831;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS records (
  unit   TEXT    NOT NULL,  -- the unit's name
  slave  INTEGER NOT NULL,  -- its slave address
  time   INTEGER NOT NULL,  -- when it was stored, UTC seconds
  stamp  TEXT,              -- the record's own stamp, local time: 2024-05-17T09:03:07
  record BLOB    NOT NULL   -- the record as the device handed it over
);
CREATE INDEX IF NOT EXISTS records_by_unit_time ON records (unit, time);
CREATE INDEX IF NOT EXISTS records_by_time ON records (time);
)sql";

// Pruning deletes at most this many rows per statement, and stops for the cycle once it has
// taken this long, so that a first prune of a large backlog never holds up polling.
constexpr std::int64_t kPruneBatch = 200;
constexpr auto kPruneBudget = std::chrono::milliseconds(50);
// A reader or a second writer holds the database for a moment at most.
constexpr int kBusyTimeoutMs = 1000;

std::int64_t pragma_integer(sqlite::Database& database, const char* sql, std::string& error) {
  sqlite::Statement statement(database, sql);
  if (statement.step() != sqlite::Statement::Step::row) {
    error = statement.error_text();
    return 0;
  }
  return statement.integer(0);
}

// The file is created beforehand so that it gets the narrowest permissions that work; SQLite
// gives its -wal and -shm files the same.
std::optional<std::string> create_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_history_schema(sqlite::Database& database, bool create) {
  database.set_busy_timeout(kBusyTimeoutMs);
  std::string error;
  const std::int64_t id = pragma_integer(database, "PRAGMA application_id", error);
  if (!error.empty()) return error;
  if (id == kApplicationId) {
    if (!create) return std::nullopt;
    std::optional<std::string> failed =
        database.execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
    // Tables and indexes that an older kvhost did not make yet.
    if (!failed) failed = database.execute(kSchema);
    return failed;
  }
  const std::int64_t tables = pragma_integer(database, "SELECT count(*) FROM sqlite_master", error);
  if (!error.empty()) return error;
  if (id != 0 || tables != 0) return std::string("not a kvhost history database");
  if (!create) return std::string("an empty database");
  if (std::optional<std::string> failed =
          database.execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;")) {
    return failed;
  }
  if (std::optional<std::string> failed = database.execute("BEGIN IMMEDIATE")) return failed;
  std::optional<std::string> failed = database.execute(kSchema);
  const std::string mark =
      "PRAGMA application_id = " + std::to_string(kApplicationId) + "; PRAGMA user_version = 1";
  if (!failed) failed = database.execute(mark.c_str());
  if (!failed) failed = database.execute("COMMIT");
  if (failed) database.execute("ROLLBACK");
  return failed;
}

SqliteStore::SqliteStore(std::string path, const Retention& retention)
    : file(std::move(path)), keep(retention) {}

std::unique_ptr<SqliteStore> SqliteStore::open(const std::string& path, StoreAccess access,
                                               const Retention& retention, std::string& error) {
  std::unique_ptr<SqliteStore> store(new SqliteStore(path, retention));
  if (std::optional<std::string> failed = store->connect(access)) {
    error = "history database " + path + ": " + *failed;
    return nullptr;
  }
  return store;
}

std::optional<std::string> SqliteStore::connect(StoreAccess access) {
  const bool create = access == StoreAccess::store;
  if (create && ::access(file.c_str(), F_OK) != 0) {
    if (std::optional<std::string> error = create_file(file)) return error;
  }
  std::optional<std::string> error = database.open(
      file, create ? sqlite::OpenMode::read_write_create : sqlite::OpenMode::read_only);
  if (!error) error = check_history_schema(database, create);
  if (error) database.close();
  return error;
}

std::optional<StoreFailure> SqliteStore::store(const std::string& unit, int slave,
                                               std::chrono::system_clock::time_point time,
                                               const unsigned char* data, std::size_t length) {
  const std::lock_guard<std::mutex> lock(calls);
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  std::optional<std::string> error;
  if (!database.is_open()) error = connect(StoreAccess::store);
  // A failed insert leaves the connection as it was: the next record tries again.
  if (!error) error = insert(unit, slave, seconds, data, length);
  if (error) return StoreFailure{*error, "cannot store a record in " + file + ": " + *error};
  if (!keep.keeps_all()) prune(unit, seconds);
  return std::nullopt;
}

std::optional<std::string> SqliteStore::insert(const std::string& unit, int slave,
                                               std::int64_t time, const unsigned char* data,
                                               std::size_t length) {
  sqlite::Statement statement(
      database,
      "INSERT INTO records (unit, slave, time, stamp, record) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!statement.prepared()) return database.error_text();
  const std::string stamp = record_stamp_text(data, length);
  statement.bind(1, unit).bind(2, std::int64_t{slave}).bind(3, time);
  if (stamp.empty()) {
    statement.bind_null(4);
  } else {
    statement.bind(4, stamp);
  }
  statement.bind_blob(5, data, length);
  if (statement.step() != sqlite::Statement::Step::done) return statement.error_text();
  return std::nullopt;
}

void SqliteStore::prune(const std::string& unit, std::int64_t time) {
  sqlite::Statement too_old(database,
                            "DELETE FROM records WHERE rowid IN (SELECT rowid FROM records "
                            "WHERE unit = ?1 AND time < ?2 ORDER BY time LIMIT ?3)");
  sqlite::Statement too_many(database,
                             "DELETE FROM records WHERE rowid IN (SELECT rowid FROM records "
                             "WHERE unit = ?1 ORDER BY time DESC, rowid DESC LIMIT ?3 OFFSET ?2)");
  const auto started = std::chrono::steady_clock::now();
  auto prune_with = [&](sqlite::Statement& statement, std::int64_t bound) {
    for (;;) {
      statement.reset();
      statement.bind(1, unit).bind(2, bound).bind(3, kPruneBatch);
      if (statement.step() != sqlite::Statement::Step::done) {
        if (!prune_failure_reported) {
          Log().warning("history: cannot prune " + file + ": " + statement.error_text());
          prune_failure_reported = true;
        }
        return false;
      }
      if (database.changes() < kPruneBatch) return true;
      if (std::chrono::steady_clock::now() - started > kPruneBudget) return false;
    }
  };
  if (keep.keep_days > 0 && !prune_with(too_old, time - std::int64_t{keep.keep_days} * 86400)) {
    return;
  }
  if (keep.keep_records > 0) prune_with(too_many, keep.keep_records);
}

std::optional<NewestRecord> SqliteStore::newest(const std::string& unit, std::string& error) {
  const std::lock_guard<std::mutex> lock(calls);
  if (!database.is_open()) {
    if (std::optional<std::string> failed = connect(StoreAccess::resume)) {
      error = "history database " + file + ": " + *failed;
      return std::nullopt;
    }
  }
  sqlite::Statement statement(database,
                              "SELECT record, time FROM records WHERE unit = ?1 "
                              "ORDER BY time DESC, rowid DESC LIMIT 1");
  statement.bind(1, unit);
  switch (statement.step()) {
    case sqlite::Statement::Step::row:
      return NewestRecord{
          file + ", unit " + unit + ", stored " + local_time_text(statement.integer(1)),
          statement.blob(0),
          {}};
    case sqlite::Statement::Step::done:
      error = "no stored record of unit " + unit + " in " + file;
      return std::nullopt;
    case sqlite::Statement::Step::failed:
      error = "history database " + file + ": " + statement.error_text();
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kv::app

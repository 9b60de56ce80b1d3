/*
 * Keeps the records of the units in one SQLite database, with one mutex guarding the connection
 * and the state beside it. Opening to store goes from the file lock through the schema check to
 * the prepared inserts. Each record's row and alarm changes share a savepoint, and between
 * begin_round() and end_round() those savepoints share one transaction. Once it is committed,
 * prune() spends a short budget on retention and folding in a second transaction. The alarm
 * tracker and the folder hold in memory what they know of the database, so a rollback of their
 * work makes them forget it. Resuming reads the rows first, then the folded blocks.
 */
#include "app/store/sqlite_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/base/log.h"
#include "app/base/time_text.h"
#include "app/store/block_rows.h"
#include "app/store/history_schema.h"
#include "app/store/store_time.h"
#include "view/device_model.h"

namespace kv::app {
namespace {

// Retention takes at most this long per round (or per record stored outside a round), so that
// a large backlog never holds up polling: it goes on over the next rounds.
constexpr auto kPruneBudget = std::chrono::milliseconds(50);
// The operators of the writer's group read the history: kvhost history, plot and alarms.
constexpr mode_t kFileMode = 0640;
// Resuming looks at this many of the newest rows of a unit for an intact record, and then at
// this many of its newest blocks.
constexpr std::int64_t kResumeLook = 1000;
constexpr std::int64_t kResumeBlocks = 4;
// A database holding more rows than this is told that they are folded over the next rounds.
constexpr std::int64_t kSayFoldingFrom = 100000;

// ELOOP comes from O_NOFOLLOW in lock_file(), when the last part of the path is a symbolic link.
std::string error_text(int error) {
  switch (error) {
    case ELOOP:
      return "a symbolic link, not a history database: give the file itself";
    case EACCES:
      return "permission denied: the writer needs to create or write the file and its folder";
    default:
      return std::strerror(error);
  }
}

}  // namespace

SqliteStore::SqliteStore(std::string path, const Retention& retention)
    : file(std::move(path)), keep(retention), pruner(retention) {}

// A round still open is committed, not dropped. The statements go before the connection they were
// prepared on, and the lock descriptor goes last, so no second writer gets in while this one is
// closing.
SqliteStore::~SqliteStore() {
  const std::lock_guard<std::mutex> lock(calls);
  if (round_open && database.execute("COMMIT")) abandon();
  insert_record.reset();
  insert_change.reset();
  database.close();
  if (lock_fd >= 0) ::close(lock_fd);  // after the connection: closing it drops the lock
}

std::unique_ptr<SqliteStore> SqliteStore::open(const std::string& path, StoreAccess access,
                                               const Retention& retention, std::string& error) {
  std::unique_ptr<SqliteStore> store(new SqliteStore(path, retention));
  if (std::optional<std::string> failed = store->connect(access)) {
    error = "history database " + path + ": " + *failed;
    return nullptr;
  }
  return store;
}

// The file is created here, never through a link, readable by the writer's group whatever the
// umask (SQLite gives its -wal and -shm files the same mode); the descriptor holds the lock of
// the one writer.
std::optional<std::string> SqliteStore::lock_file() {
  // The descriptor is kept for the life of the store, so a later connect() goes on under the same
  // lock.
  if (lock_fd >= 0) return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return error_text(errno);
  struct stat info {};
  // Only an empty file gets its mode set, which undoes the umask on a new one. For example, umask
  // 077 turns 0640 into 0600, and fchmod() restores it. A file with content keeps the mode it has.
  if (fstat(fd, &info) == 0 && info.st_size == 0 && (info.st_mode & 07777) != kFileMode &&
      fchmod(fd, kFileMode) != 0) {
    // Saved first, since close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    return "cannot give it mode 0640: " + error_text(error);
  }
  // LOCK_NB makes a second writer fail at once instead of waiting for the first to stop.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? std::string("in use by another kvhost")
                                : "cannot lock it: " + error_text(error);
  }
  lock_fd = fd;
  return std::nullopt;
}

// Returns the error or nothing; after an error the database is closed and both statements are
// gone, so the next call that needs the connection can try again. Only access to store takes the
// lock, prepares the inserts and may create the file; any other access opens read-only.
std::optional<std::string> SqliteStore::connect(StoreAccess access) {
  const bool create = access == StoreAccess::store;
  if (create) {
    if (std::optional<std::string> error = lock_file()) return error;
  }
  insert_record.reset();
  insert_change.reset();
  int version = 0;
  std::optional<std::string> error = database.open(
      file, create ? sqlite::OpenMode::read_write_create : sqlite::OpenMode::read_only);
  if (!error) error = check_history_schema(database, create, version);
  if (!error && create) {
    database.keep_journal_files();
    error = folder.look_at_every_unit();
    sqlite::Statement rows(database, "SELECT count(*) FROM records");
    // The count only decides whether the line is logged, so a failure to count is not an error
    // here.
    if (!error && rows.step() == sqlite::Statement::Step::row &&
        rows.integer(0) >= kSayFoldingFrom) {
      Log().info("history: " + file + " holds " + std::to_string(rows.integer(0)) +
                 " records as rows (an earlier kvhost's); they are folded into blocks within "
                 "each round's budget (kvhost compact " +
                 file + " does it at once)");
    }
  }
  if (!error && create) {
    // The clock goes on from the row stored last, by rowid and not by the highest time. With no
    // rows it starts without a time.
    sqlite::Statement newest(database, "SELECT time FROM records ORDER BY rowid DESC LIMIT 1");
    switch (newest.step()) {
      case sqlite::Statement::Step::row:
        clock = StoringClock(newest.integer(0));
        break;
      case sqlite::Statement::Step::done:
        clock = StoringClock(std::nullopt);
        break;
      case sqlite::Statement::Step::failed:
        error = newest.error_text();
        break;
    }
    insert_record = std::make_unique<sqlite::Statement>(
        database,
        "INSERT INTO records (unit, slave, time, stamp, record) VALUES (?1, ?2, ?3, ?4, ?5)");
    insert_change = std::make_unique<sqlite::Statement>(
        database,
        "INSERT INTO alarms (unit, alarm, raised, time, record) VALUES (?1, ?2, ?3, ?4, ?5)");
    // An earlier error is kept, since it tells the cause better than a failed prepare after it.
    if (!error && (!insert_record->prepared() || !insert_change->prepared())) {
      error = database.error_text();
    }
  }
  if (error) {
    insert_record.reset();
    insert_change.reset();
    database.close();
  }
  return error;
}

// After some failures SQLite has already rolled back by itself, and a ROLLBACK without a
// transaction would be an error of its own.
void SqliteStore::abandon() {
  if (database.in_transaction()) database.execute("ROLLBACK");
}

// The tracker has already counted the changes of the round's lost records. Forgetting those units
// makes the next record seed them again from the database. The loss itself stays in lost_in_round
// for end_round() to hand over.
void SqliteStore::forget_round() {
  for (const std::string& unit : round_units) alarms.forget(unit);
  round_units.clear();
  round_open = false;
}

std::optional<StoreFailure> SqliteStore::store(const std::string& unit, int slave,
                                               std::chrono::system_clock::time_point time,
                                               const unsigned char* data, std::size_t length) {
  const std::lock_guard<std::mutex> lock(calls);
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  std::optional<std::string> error;
  if (!database.is_open()) error = connect(StoreAccess::store);
  // The round's transaction begins with its first record, not in begin_round(), so a round that
  // stores nothing never takes the write lock. IMMEDIATE takes that lock here instead of at the
  // first insert.
  if (!error && in_round && !round_open) {
    error = database.execute("BEGIN IMMEDIATE");
    round_open = !error;
  }
  // A record's row and its alarm changes go together or not at all; a failed record leaves
  // the connection (and the round) as it was, and the next record tries again.
  if (!error) error = database.execute("SAVEPOINT record");
  if (!error) {
    error = insert(unit, slave, seconds, data, length);
    // Outside a round the savepoint is itself the transaction, so releasing it commits the record.
    // Within a round the release only merges it into the round's transaction.
    if (!error) error = database.execute("RELEASE record");
    // If SQLite has rolled back everything, the savepoint is gone too. Otherwise ROLLBACK TO
    // undoes the record but leaves the savepoint standing, hence the RELEASE.
    if (error && database.in_transaction()) {
      database.execute("ROLLBACK TO record; RELEASE record");
    }
    // insert() may have moved the tracker on before the failure, so it no longer matches the rows.
    if (error) alarms.forget(unit);
  }
  if (error) {
    const StoreFailure failure{*error, "cannot store a record in " + file + ": " + *error};
    if (round_open && !database.in_transaction()) {
      // SQLite rolled the whole round back (e.g. a full disk): its earlier records are lost.
      if (!lost_in_round) lost_in_round = RoundLoss{failure, {}};
      // The record that failed just now is not among these units: its failure goes back as the
      // return value. If units A and B were stored and C fails this way, the loss lists A and B. A
      // second loss in the same round adds its units under the first failure.
      lost_in_round->units.insert(lost_in_round->units.end(), round_units.begin(),
                                  round_units.end());
      forget_round();
    }
    if (!round_open) abandon();
    return failure;
  }
  clock.stored(seconds);
  pruner.add_unit(unit);
  folder.stored(unit);
  if (round_open) {
    round_units.push_back(unit);
  } else {
    // Within a round this waits for end_round(), because prune() begins a transaction of its own
    // and SQLite does not nest them.
    prune();
  }
  return std::nullopt;
}

// The tracker is seeded only once every row has been read, so a failure halfway leaves it
// untouched. A unit with no raised alarms is seeded with an empty map.
std::optional<std::string> SqliteStore::seed_alarms(const std::string& unit) {
  sqlite::Statement raised(database, "SELECT alarm, since FROM raised_alarms WHERE unit = ?1");
  raised.bind(1, unit);
  std::map<std::string, std::int64_t> since;
  for (;;) {
    switch (raised.step()) {
      case sqlite::Statement::Step::row:
        since.emplace(raised.text(0), raised.integer(1));
        break;
      case sqlite::Statement::Step::done:
        alarms.seed(unit, since);
        return std::nullopt;
      case sqlite::Statement::Step::failed:
        return raised.error_text();
    }
  }
}

// Runs inside the savepoint of store(), which undoes the row and any alarm changes when this
// returns an error.
std::optional<std::string> SqliteStore::insert(const std::string& unit, int slave,
                                               std::int64_t time, const unsigned char* data,
                                               std::size_t length) {
  sqlite::Statement& row = *insert_record;
  row.reset();
  const std::string stamp = record_stamp_text(data, length);
  row.bind(1, unit).bind(2, std::int64_t{slave}).bind(3, time);
  if (stamp.empty()) {
    row.bind_null(4);
  } else {
    row.bind(4, stamp);
  }
  row.bind_blob(5, data, length);
  if (row.step() != sqlite::Statement::Step::done) return row.error_text();
  // A record of another length has no alarms to tell.
  if (data == nullptr || length != DeviceModel::record_size) return std::nullopt;
  // Read before the alarm inserts below, each of which would change the last rowid. The changes
  // refer to their record by it.
  const std::int64_t record_id = database.last_insert_rowid();
  // Seeding has to come before changes(), which compares the record with what the tracker knows
  // was raised.
  if (!alarms.knows(unit)) {
    if (std::optional<std::string> error = seed_alarms(unit)) return error;
  }
  DeviceModel::Record record{};
  std::memcpy(record.bytes, data, DeviceModel::record_size);
  for (const AlarmChange& change : alarms.changes(unit, time, record)) {
    sqlite::Statement& logged = *insert_change;
    logged.reset();
    logged.bind(1, unit).bind(2, std::string(change.alarm->key));
    logged.bind(3, std::int64_t{change.raised}).bind(4, change.time).bind(5, record_id);
    if (logged.step() != sqlite::Statement::Step::done) return logged.error_text();
  }
  return std::nullopt;
}

void SqliteStore::begin_round() {
  const std::lock_guard<std::mutex> lock(calls);
  in_round = true;
}

// Commits the round and returns what was lost in it, whether during the round or by this commit. A
// call with no transaction open only prunes.
std::optional<RoundLoss> SqliteStore::end_round() {
  const std::lock_guard<std::mutex> lock(calls);
  in_round = false;
  std::optional<RoundLoss> lost = std::move(lost_in_round);
  // Moving from an optional leaves it engaged, so without the reset the next round would report
  // this loss again.
  lost_in_round.reset();
  if (round_open) {
    if (std::optional<std::string> error = database.execute("COMMIT")) {
      abandon();
      // A loss from earlier in the round keeps its own failure; only the units are added to it.
      if (!lost) lost = RoundLoss{{*error, "cannot store a record in " + file + ": " + *error}, {}};
      lost->units.insert(lost->units.end(), round_units.begin(), round_units.end());
      forget_round();
      return lost;
    }
    round_units.clear();
    round_open = false;
  }
  prune();
  return lost;
}

// Returns no error, as the records are already committed and retention can go on in a later round.
// Retention runs first and folding gets what is left of the budget.
void SqliteStore::prune() {
  if (!database.is_open()) return;
  const auto deadline = std::chrono::steady_clock::now() + kPruneBudget;
  std::optional<std::string> error = database.execute("BEGIN IMMEDIATE");
  if (!error) error = pruner.prune(database, folder, clock, deadline);
  // The time is looked at between steps, so one step may run past the deadline. The loop also ends
  // when step() sets `did` to false because nothing was left to do.
  for (bool did = true; !error && did && std::chrono::steady_clock::now() < deadline;) {
    error = folder.step(did);
  }
  if (!error) error = database.execute("COMMIT");
  if (!error) return;
  abandon();
  // The rollback took back the folding done in this transaction, so what the folder remembers of
  // it no longer holds.
  folder.forget_all();
  if (!prune_failure_reported) {
    Log().warning("history: cannot prune " + file + ": " + *error);
    prune_failure_reported = true;
  }
}

// Seeds on demand, so the alarms are known even before the unit's first record is stored.
std::map<std::string, std::int64_t> SqliteStore::raised_alarms(const std::string& unit) {
  const std::lock_guard<std::mutex> lock(calls);
  if (!alarms.knows(unit) && database.is_open()) seed_alarms(unit);
  return alarms.raised(unit);
}

// Rows of the wrong size are passed over and named in `skipped`, which goes back with the record
// found or is added to the error.
std::optional<NewestRecord> SqliteStore::newest(const std::string& unit, std::string& error) {
  const std::lock_guard<std::mutex> lock(calls);
  if (!database.is_open()) {
    if (std::optional<std::string> failed = connect(StoreAccess::resume)) {
      error = "history database " + file + ": " + *failed;
      return std::nullopt;
    }
  }
  // The newest in the order of storing, whatever the clock said when it was stored.
  sqlite::Statement statement(database,
                              "SELECT rowid, record, time FROM records WHERE unit = ?1 "
                              "ORDER BY rowid DESC LIMIT ?2");
  statement.bind(1, unit).bind(2, kResumeLook);
  std::vector<std::string> skipped;
  for (;;) {
    switch (statement.step()) {
      case sqlite::Statement::Step::row: {
        std::vector<unsigned char> bytes = statement.blob(1);
        const std::string stored = local_time_text(statement.integer(2));
        if (bytes.size() != DeviceModel::record_size) {
          skipped.push_back(file + ", unit " + unit + ", row " +
                            std::to_string(statement.integer(0)) + " (stored " + stored +
                            "): " + std::to_string(bytes.size()) + " bytes instead of " +
                            std::to_string(DeviceModel::record_size));
          continue;
        }
        return NewestRecord{file + ", unit " + unit + ", stored " + stored, std::move(bytes),
                            std::move(skipped)};
      }
      case sqlite::Statement::Step::done: {
        std::optional<NewestRecord> found = newest_in_blocks(unit, skipped, error);
        // An empty `error` is what tells "nothing found" from "reading failed", so it must be
        // empty when newest() is called.
        if (found || !error.empty()) return found;
        error = skipped.empty() ? "no stored record of unit " + unit + " in " + file
                                : "no intact stored record of unit " + unit + " in " + file;
        for (const std::string& reason : skipped) error += "; skipped " + reason;
        return std::nullopt;
      }
      case sqlite::Statement::Step::failed:
        error = "history database " + file + ": " + statement.error_text();
        return std::nullopt;
    }
  }
}

std::optional<NewestRecord> SqliteStore::newest_in_blocks(const std::string& unit,
                                                          std::vector<std::string>& skipped,
                                                          std::string& error) {
  std::vector<std::int64_t> newest;
  {
    // Only the first rows are listed here, newest block first; the query is closed before the
    // blocks are read.
    sqlite::Statement blocks(database,
                             "SELECT first_row FROM record_blocks WHERE unit = ?1 ORDER BY "
                             "first_row DESC LIMIT ?2");
    blocks.bind(1, unit).bind(2, kResumeBlocks);
    while (blocks.step() == sqlite::Statement::Step::row) newest.push_back(blocks.integer(0));
  }
  for (const std::int64_t first_row : newest) {
    StoredBlock block;
    std::string why;
    switch (read_block(database, first_row, block, why)) {
      case BlockRead::read:
        break;
      // Passed over without a line in `skipped`, unlike a damaged block.
      case BlockRead::missing:
        continue;
      case BlockRead::damaged:
        skipped.push_back(file + ", unit " + unit + ", the block of rows " +
                          std::to_string(block.first_row) + " to " +
                          std::to_string(block.last_row) + " (stored " +
                          local_time_text(block.first_time) + " to " +
                          local_time_text(block.last_time) + "): " + why);
        continue;
      case BlockRead::failed:
        error = "history database " + file + ": " + why;
        return std::nullopt;
    }
    for (auto record = block.records.rbegin(); record != block.records.rend(); ++record) {
      // Walking back from the newest record, the first row below kept_from ends this block, as all
      // before it are older still. With rows 101 to 200 and kept_from 151, rows 200 down to 151
      // are looked at.
      if (record->row < block.kept_from) break;
      const std::string stored = local_time_text(record->time);
      if (record->bytes.size() != DeviceModel::record_size) {
        skipped.push_back(file + ", unit " + unit + ", row " + std::to_string(record->row) +
                          " (stored " + stored + "): " + std::to_string(record->bytes.size()) +
                          " bytes instead of " + std::to_string(DeviceModel::record_size));
        continue;
      }
      return NewestRecord{file + ", unit " + unit + ", stored " + stored, std::move(record->bytes),
                          std::move(skipped)};
    }
  }
  return std::nullopt;
}

std::optional<std::string> SqliteStore::compact(
    const std::function<void(std::int64_t done, std::int64_t total)>& progress) {
  const std::lock_guard<std::mutex> lock(calls);
  if (!database.is_open()) {
    if (std::optional<std::string> error = connect(StoreAccess::store)) return error;
  }
  std::int64_t total = 0;
  {
    // The block closes this statement, whose open read would otherwise get in the way of the
    // VACUUM at the end.
    sqlite::Statement counted(database, "SELECT count(*) FROM records");
    if (counted.step() != sqlite::Statement::Step::row) return counted.error_text();
    total = counted.integer(0);
  }
  std::int64_t done = 0;
  progress(done, total);
  for (bool did = true; did;) {
    std::optional<std::string> error = database.execute("BEGIN IMMEDIATE");
    // Steps of about a block's worth each: a transaction commits a few of them at once.
    for (int steps = 0; !error && steps < 16; ++steps) {
      // Asked before the step, which may fold the last of them. Only folding steps count as
      // progress, each as a full block; roll-up steps add nothing.
      const bool folds = !folder.units_to_fold().empty();
      error = folder.step(did);
      // The steps done so far are still committed below, and `did` then ends the outer loop.
      if (!did) break;
      if (folds) done += static_cast<std::int64_t>(kBlockRecords);
    }
    if (!error) error = database.execute("COMMIT");
    if (error) {
      // Only the current transaction is undone; those committed before it stay, and another call
      // goes on from there.
      abandon();
      folder.forget_all();
      return error;
    }
    progress(done, total);
  }
  // The pages the rows took given back to the file system, in one transaction of its own (a
  // kill leaves the database as it was before it), and the journal emptied.
  if (std::optional<std::string> error = database.execute("VACUUM")) return error;
  // In WAL mode the vacuumed pages are first in the journal. This copies them into the database
  // file and cuts the journal to zero length.
  return database.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace kv::app

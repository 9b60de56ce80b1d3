/*
 * Answers queries over a history database opened for reading only. open() checks the layout and
 * notes its version, by which summary() and units_in() later choose between the units table and
 * the bare records. The query methods prepare their own statements on the one shared connection,
 * step through them and return a failed step as text that names the file. open() must have
 * succeeded before any of them is called.
 */
#include "app/store/history_reader.h"

#include <unistd.h>

#include "app/store/history_schema.h"

namespace kv::app {

// The error text is a copy of its own, so it can still be searched and extended after the
// connection is closed. A failed open leaves no open database behind.
std::optional<std::string> HistoryReader::open(const std::string& path) {
  file = path;
  std::optional<std::string> error = database.open(path, sqlite::OpenMode::read_only);
  if (!error) error = check_history_schema(database, false, version);
  if (!error) return std::nullopt;
  database.close();
  // Without its journal files (a poller of an earlier kvhost removed them when it stopped) a
  // database can be read only by whoever may create them beside it.
  const bool cannot_open = error->find("unable to open") != std::string::npos ||
                           error->find("readonly") != std::string::npos;
  // The hint is added only when the -shm file is absent while the database itself is readable; a
  // missing or unreadable database keeps the plain message.
  if (cannot_open && access((path + "-shm").c_str(), F_OK) != 0 &&
      access(path.c_str(), R_OK) == 0) {
    *error +=
        " (its -wal and -shm files are missing, and this user may not create them: read "
        "it as its owner, or once kvhost poll has kept it)";
  }
  return "history database " + path + ": " + *error;
}

// The range is half open: from 100 to 200 includes a row at 100 but not one at 200, so adjoining
// ranges share no row. Rows of equal time come in the order of storing, by rowid.
std::optional<std::string> HistoryReader::each(const HistoryRange& range,
                                               const std::function<bool(const HistoryRow&)>& row) {
  // Two fixed statements, so that a unit's range is read through the (unit, time) index.
  sqlite::Statement statement(
      database, range.unit.empty()
                    ? "SELECT unit, slave, time, record FROM records "
                      "WHERE time >= ?2 AND time < ?3 ORDER BY time, rowid"
                    : "SELECT unit, slave, time, record FROM records "
                      "WHERE unit = ?1 AND time >= ?2 AND time < ?3 ORDER BY time, rowid");
  if (!statement.prepared()) return "history database " + file + ": " + database.error_text();
  // The times are ?2 and ?3 in both statements, so one pair of binds serves either; ?1 is bound
  // only when the text uses it.
  if (!range.unit.empty()) statement.bind(1, range.unit);
  statement.bind(2, range.from).bind(3, range.to);
  // One object is filled again for each row: a callback must copy what it wants to keep.
  HistoryRow current;
  for (;;) {
    switch (statement.step()) {
      case sqlite::Statement::Step::row:
        statement.text_into(0, current.unit);
        current.slave = static_cast<int>(statement.integer(1));
        current.time = statement.integer(2);
        statement.blob_into(3, current.record);
        // Stopping early is a success, so the caller cannot tell it from the end of the rows by
        // the result.
        if (!row(current)) return std::nullopt;
        break;
      case sqlite::Statement::Step::done:
        return std::nullopt;
      case sqlite::Statement::Step::failed:
        return "history database " + file + ": " + statement.error_text();
    }
  }
}

std::optional<std::string> HistoryReader::summary(std::vector<UnitSummary>& units) {
  // Both statements give the same four columns in the same order, so one loop reads either. Units
  // are appended, and those read before a failed step stay in the vector.
  sqlite::Statement statement(database, version >= 2
                                            ? "SELECT unit, first_time, last_time, records FROM "
                                              "units ORDER BY unit"
                                            : "SELECT unit, min(time), max(time), count(*) FROM "
                                              "records GROUP BY unit ORDER BY unit");
  for (;;) {
    switch (statement.step()) {
      case sqlite::Statement::Step::row:
        units.push_back(UnitSummary{statement.text(0), statement.integer(1), statement.integer(2),
                                    statement.integer(3)});
        break;
      case sqlite::Statement::Step::done:
        return std::nullopt;
      case sqlite::Statement::Step::failed:
        return "history database " + file + ": " + statement.error_text();
    }
  }
}

std::optional<std::string> HistoryReader::units_in(const HistoryRange& range,
                                                   std::vector<std::string>& units) {
  // Candidates from the units' figures (or, in the first layout, the rows themselves), each
  // then checked for a row in the range through the (unit, time) index.
  sqlite::Statement candidates(
      database, version >= 2 ? "SELECT unit FROM units WHERE first_time < ?2 AND last_time >= ?1 "
                               "ORDER BY unit"
                             : "SELECT DISTINCT unit FROM records WHERE time >= ?1 AND time < ?2 "
                               "ORDER BY unit");
  // Overlapping figures do not prove a row: with rows at 100 and 900 only, the range 200 to 300
  // passes this query, and the second one turns the unit down.
  candidates.bind(1, range.from).bind(2, range.to);
  sqlite::Statement any(database,
                        "SELECT 1 FROM records WHERE unit = ?1 AND time >= ?2 AND time < ?3 "
                        "LIMIT 1");
  for (;;) {
    switch (candidates.step()) {
      case sqlite::Statement::Step::row: {
        const std::string unit = candidates.text(0);
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        any.reset();
        any.bind(1, unit).bind(2, range.from).bind(3, range.to);
        const sqlite::Statement::Step found = any.step();
        if (found == sqlite::Statement::Step::failed) {
          return "history database " + file + ": " + any.error_text();
        }
        if (found == sqlite::Statement::Step::row) units.push_back(unit);
        break;
      }
      case sqlite::Statement::Step::done:
        return std::nullopt;
      case sqlite::Statement::Step::failed:
        return "history database " + file + ": " + candidates.error_text();
    }
  }
}

// Reads one row from each end of the index instead of going through the range. The unit is bound
// as it is, so unlike in each() an empty name does not stand for every unit.
std::optional<std::string> HistoryReader::span(
    const HistoryRange& range, std::optional<std::pair<std::int64_t, std::int64_t>>& span) {
  std::int64_t ends[2] = {0, 0};
  const char* sql[2] = {
      "SELECT time FROM records WHERE unit = ?1 AND time >= ?2 AND time < ?3 ORDER BY time "
      "LIMIT 1",
      "SELECT time FROM records WHERE unit = ?1 AND time >= ?2 AND time < ?3 ORDER BY time DESC "
      "LIMIT 1"};
  for (int end = 0; end < 2; ++end) {
    sqlite::Statement statement(database, sql[end]);
    statement.bind(1, range.unit).bind(2, range.from).bind(3, range.to);
    switch (statement.step()) {
      case sqlite::Statement::Step::row:
        ends[end] = statement.integer(0);
        break;
      // No row at either end clears `span`, even if the first read had found one that was deleted
      // before the second.
      case sqlite::Statement::Step::done:
        span.reset();
        return std::nullopt;
      case sqlite::Statement::Step::failed:
        return "history database " + file + ": " + statement.error_text();
    }
  }
  span = std::pair{ends[0], ends[1]};
  return std::nullopt;
}

}  // namespace kv::app

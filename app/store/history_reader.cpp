#include "app/store/history_reader.h"

#include <unistd.h>

#include "app/store/history_schema.h"

namespace kv::app {

std::optional<std::string> HistoryReader::open(const std::string& path) {
  file = path;
  std::optional<std::string> error = database.open(path, sqlite::OpenMode::read_only);
  if (!error) error = check_history_schema(database, false, version);
  if (!error) return std::nullopt;
  database.close();
  // Without its journal files (a poller of an earlier kvhost removed them when it stopped) a
  // database can be read only by whoever may create them beside it.
  if (access((path + "-shm").c_str(), F_OK) != 0 && access(path.c_str(), R_OK) == 0) {
    *error +=
        " (its -wal and -shm files are missing, and this user may not create them: read "
        "it as its owner, or once kvhost poll has kept it)";
  }
  return "history database " + path + ": " + *error;
}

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
  if (!range.unit.empty()) statement.bind(1, range.unit);
  statement.bind(2, range.from).bind(3, range.to);
  HistoryRow current;
  for (;;) {
    switch (statement.step()) {
      case sqlite::Statement::Step::row:
        current.unit = statement.text(0);
        current.slave = static_cast<int>(statement.integer(1));
        current.time = statement.integer(2);
        current.record = statement.blob(3);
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

}  // namespace kv::app

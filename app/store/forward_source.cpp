#include "app/store/forward_source.h"

#include <sqlite3.h>

#include "app/store/sqlite_database.h"

namespace kv::app {
namespace {

// The cursors of the outputs fed from the history, beside the records they point into.
constexpr const char* kCursorTable = R"sql(
CREATE TABLE IF NOT EXISTS output_cursors (
  output TEXT    PRIMARY KEY,  -- the output and its peer: "influx http://db:8086/write?db=site"
  place  INTEGER NOT NULL,     -- the last record the peer acknowledged, by its row id
  time   INTEGER NOT NULL      -- that record's time, UTC seconds
) WITHOUT ROWID;
)sql";

// The poller writes the database meanwhile: a moment's wait for its lock, no more, since its
// round holds it for long and the cursor can wait for the next chance.
constexpr int kBusyTimeoutMs = 100;

class HistoryForwardSource : public ForwardSource {
 public:
  std::optional<std::string> open(const std::string& path) {
    std::optional<std::string> error = database.open(path, sqlite::OpenMode::read_write_create);
    if (!error) {
      database.set_busy_timeout(kBusyTimeoutMs);
      database.keep_journal_files();
      error = database.execute(kCursorTable);
    }
    if (!error) {
      records = std::make_unique<sqlite::Statement>(
          database,
          "SELECT rowid, unit, time, record FROM records WHERE rowid > ?1 ORDER BY rowid LIMIT ?2");
      last = std::make_unique<sqlite::Statement>(
          database, "SELECT rowid, time FROM records ORDER BY rowid DESC LIMIT 1");
      read_cursor = std::make_unique<sqlite::Statement>(
          database, "SELECT place, time FROM output_cursors WHERE output = ?1");
      write_cursor = std::make_unique<sqlite::Statement>(
          database,
          "INSERT INTO output_cursors (output, place, time) VALUES (?1, ?2, ?3) "
          "ON CONFLICT (output) DO UPDATE SET place = excluded.place, time = excluded.time");
      for (const auto* statement : {&records, &last, &read_cursor, &write_cursor}) {
        if (!(*statement)->prepared() && !error) error = (*statement)->error_text();
      }
    }
    return error;
  }

  std::optional<std::string> after(std::int64_t place, std::size_t count,
                                   std::vector<ForwardRecord>& found) override {
    found.clear();
    records->reset();
    records->bind(1, place).bind(2, static_cast<std::int64_t>(count));
    for (;;) {
      switch (records->step()) {
        case sqlite::Statement::Step::row: {
          ForwardRecord& record = found.emplace_back();
          record.place = records->integer(0);
          records->text_into(1, record.unit);
          record.time = records->integer(2);
          records->blob_into(3, record.bytes);
          break;
        }
        case sqlite::Statement::Step::done:
          records->reset();
          return std::nullopt;
        case sqlite::Statement::Step::failed:
          return records->error_text();
      }
    }
  }

  std::optional<std::string> newest(ForwardPlace& place) override {
    last->reset();
    switch (last->step()) {
      case sqlite::Statement::Step::row:
        place = {last->integer(0), last->integer(1)};
        last->reset();
        return std::nullopt;
      case sqlite::Statement::Step::done:
        place = {};
        return std::nullopt;
      case sqlite::Statement::Step::failed:
        break;
    }
    return last->error_text();
  }

  std::optional<std::string> cursor(const std::string& output,
                                    std::optional<ForwardPlace>& place) override {
    read_cursor->reset();
    read_cursor->bind(1, output);
    switch (read_cursor->step()) {
      case sqlite::Statement::Step::row:
        place = ForwardPlace{read_cursor->integer(0), read_cursor->integer(1)};
        read_cursor->reset();
        return std::nullopt;
      case sqlite::Statement::Step::done:
        place.reset();
        return std::nullopt;
      case sqlite::Statement::Step::failed:
        break;
    }
    return read_cursor->error_text();
  }

  std::optional<std::string> keep_cursor(const std::string& output, const ForwardPlace& place,
                                         bool& kept) override {
    write_cursor->reset();
    write_cursor->bind(1, output).bind(2, place.place).bind(3, place.time);
    kept = write_cursor->step() == sqlite::Statement::Step::done;
    if (kept) return std::nullopt;
    const int code = sqlite3_errcode(database.handle());
    std::optional<std::string> error;
    if (code != SQLITE_BUSY && code != SQLITE_LOCKED) error = write_cursor->error_text();
    write_cursor->reset();
    return error;
  }

 private:
  sqlite::Database database;
  std::unique_ptr<sqlite::Statement> records;
  std::unique_ptr<sqlite::Statement> last;
  std::unique_ptr<sqlite::Statement> read_cursor;
  std::unique_ptr<sqlite::Statement> write_cursor;
};

}  // namespace

std::unique_ptr<ForwardSource> open_forward_source(const std::string& path, std::string& error) {
  auto source = std::make_unique<HistoryForwardSource>();
  if (std::optional<std::string> failed = source->open(path)) {
    error = "history database " + path + ": " + *failed;
    return nullptr;
  }
  return source;
}

}  // namespace kv::app

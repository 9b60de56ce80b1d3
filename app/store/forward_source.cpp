/*
 * Feeds an output from the history database and remembers how far it got. Records come through a
 * HistoryReader, while a second, writable connection holds the cursor table and four prepared
 * statements that are reused for the object's life. An output would read its cursor, fetch the
 * records after that place with after(), and store the new place with keep_cursor(). Each
 * statement is reset before it is used again, and the reads that find a row also reset it
 * afterwards. open() must succeed before any other call, which open_forward_source() ensures by
 * handing out nothing else.
 */
#include "app/store/forward_source.h"

#include <sqlite3.h>

#include "app/store/history_reader.h"
#include "app/store/sqlite_database.h"

namespace kv::app {
namespace {

// The cursors of the outputs fed from the history, beside the records they point into.
constexpr const char* kCursorTable = R"sql(
CREATE TABLE IF NOT EXISTS output_cursors (
  output TEXT    PRIMARY KEY,  -- the output and its peer: "influx http://db:8086/write?db=site"
  place  INTEGER NOT NULL,     -- the last record the peer acknowledged: its place in the order of storing
  time   INTEGER NOT NULL      -- that record's time, UTC seconds
) WITHOUT ROWID;
)sql";

// The poller writes the database meanwhile: a moment's wait for its lock, no more, since its
// round holds it for long and the cursor can wait for the next chance.
constexpr int kBusyTimeoutMs = 100;

class HistoryForwardSource : public ForwardSource {
 public:
  std::optional<std::string> open(const std::string& path) {
    // The records through the history's reader, which reads blocks and rows alike; the
    // cursors through a connection that may write.
    std::optional<std::string> error = reader.open(path);
    if (!error) error = database.open(path, sqlite::OpenMode::read_write_create);
    if (!error) {
      // Set before the table is created, so that this write too waits for a busy database.
      database.set_busy_timeout(kBusyTimeoutMs);
      database.keep_journal_files();
      error = database.execute(kCursorTable);
    }
    if (!error) {
      // Prepared after the cursor table is created, because SQLite refuses to prepare a statement
      // that names a table not there yet.
      last_row = std::make_unique<sqlite::Statement>(
          database, "SELECT rowid, time FROM records ORDER BY rowid DESC LIMIT 1");
      last_block = std::make_unique<sqlite::Statement>(
          database, "SELECT last_row, last_time FROM record_blocks ORDER BY last_row DESC LIMIT 1");
      read_cursor = std::make_unique<sqlite::Statement>(
          database, "SELECT place, time FROM output_cursors WHERE output = ?1");
      write_cursor = std::make_unique<sqlite::Statement>(
          database,
          "INSERT INTO output_cursors (output, place, time) VALUES (?1, ?2, ?3) "
          "ON CONFLICT (output) DO UPDATE SET place = excluded.place, time = excluded.time");
      for (const auto* statement : {&last_row, &last_block, &read_cursor, &write_cursor}) {
        // Keeps the first error and still looks at the rest without overwriting it.
        if (!(*statement)->prepared() && !error) error = (*statement)->error_text();
      }
    }
    return error;
  }

  std::optional<std::string> after(std::int64_t place, std::size_t count,
                                   std::vector<ForwardRecord>& found) override {
    found.clear();
    return reader.after(place, count, [&found](const HistoryRow& row) {
      found.push_back({row.row, row.unit, row.time, row.record});
    });
  }

  // The newest record is a row, but for a history that has folded every row into blocks.
  std::optional<std::string> newest(ForwardPlace& place) override {
    place = {};
    // Rowids and the blocks' last rows are places in the same order, so the larger wins: with the
    // last row at 900 and the last block ending at 800, the place is 900. With neither, it stays
    // 0.
    for (sqlite::Statement* last : {last_row.get(), last_block.get()}) {
      last->reset();
      switch (last->step()) {
        case sqlite::Statement::Step::row:
          if (last->integer(0) > place.place) place = {last->integer(0), last->integer(1)};
          // Ends the read at once; a statement left standing on a row would keep its read
          // transaction open on the database the poller writes.
          last->reset();
          break;
        case sqlite::Statement::Step::done:
          break;
        case sqlite::Statement::Step::failed:
          return last->error_text();
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> cursor(const std::string& output,
                                    std::optional<ForwardPlace>& place) override {
    read_cursor->reset();
    read_cursor->bind(1, output);
    switch (read_cursor->step()) {
      case sqlite::Statement::Step::row:
        // The columns are copied out before the reset, after which they can no longer be read.
        place = ForwardPlace{read_cursor->integer(0), read_cursor->integer(1)};
        read_cursor->reset();
        return std::nullopt;
      case sqlite::Statement::Step::done:
        // Clears what the caller passed in, so an old value isn't taken for this output's cursor.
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
    // The upsert returns no rows, so a step that ends in done means the cursor is written, whether
    // it was new or replaced.
    kept = write_cursor->step() == sqlite::Statement::Step::done;
    if (kept) return std::nullopt;
    // Taken right after the step, before another call on this connection can replace the code.
    const int code = sqlite3_errcode(database.handle());
    std::optional<std::string> error;
    // A busy or locked database is no error here: the call returns nothing with `kept` false, and
    // the caller may try again later. Other codes are reported.
    if (code != SQLITE_BUSY && code != SQLITE_LOCKED) error = write_cursor->error_text();
    write_cursor->reset();
    return error;
  }

 private:
  // Members are destroyed in reverse order, so the statements go before the connection they were
  // prepared on; keep them declared after it.
  HistoryReader reader;
  sqlite::Database database;
  std::unique_ptr<sqlite::Statement> last_row;
  std::unique_ptr<sqlite::Statement> last_block;
  std::unique_ptr<sqlite::Statement> read_cursor;
  std::unique_ptr<sqlite::Statement> write_cursor;
};

}  // namespace

std::unique_ptr<ForwardSource> open_forward_source(const std::string& path, std::string& error) {
  auto source = std::make_unique<HistoryForwardSource>();
  // On failure the half-opened source is destroyed on return, and the path is put before the
  // reason so that the message names the database.
  if (std::optional<std::string> failed = source->open(path)) {
    error = "history database " + path + ": " + *failed;
    return nullptr;
  }
  return source;
}

}  // namespace kv::app

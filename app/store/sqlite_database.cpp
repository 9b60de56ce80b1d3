/*
 * Wraps one SQLite connection and its prepared statements so that destructors release both, and
 * failures come back as text or as Step::failed. A Statement takes the raw handle when it is
 * built, then goes through bind(), step(), the column readers and reset(). The column readers have
 * a value to read only after step() has returned row.
 */
#include "app/store/sqlite_database.h"

#include <sqlite3.h>

namespace kv::app::sqlite {

Database::~Database() {
  close();
}

std::optional<std::string> Database::open(const std::string& path, OpenMode mode) {
  close();
  const int flags = mode == OpenMode::read_only
                        ? SQLITE_OPEN_READONLY
                        : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
  // NOMUTEX leaves out SQLite's own lock on the connection, so callers must keep two threads from
  // using it at once.
  const int result =
      sqlite3_open_v2(path.c_str(), &connection, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    // The text is copied first because it belongs to the connection.
    std::string error = connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(result);
    close();
    return error;
  }
  sqlite3_extended_result_codes(connection, 1);
  return std::nullopt;
}

void Database::close() {
  // With statements still unfinalised, close_v2 puts off the release until the last of them is
  // finalised, so a Statement may be destroyed after this call.
  if (connection != nullptr) sqlite3_close_v2(connection);
  connection = nullptr;
}

std::optional<std::string> Database::execute(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(connection, sql, nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
  // SQLite allocated the message, so it is copied and then given back to sqlite3_free(), which
  // accepts null.
  std::string error = message != nullptr ? message : error_text();
  sqlite3_free(message);
  return error;
}

std::string Database::error_text() const {
  return connection != nullptr ? sqlite3_errmsg(connection) : "no database";
}

void Database::set_busy_timeout(int milliseconds) {
  if (connection != nullptr) sqlite3_busy_timeout(connection, milliseconds);
}

int Database::changes() const {
  return connection != nullptr ? sqlite3_changes(connection) : 0;
}

std::int64_t Database::last_insert_rowid() const {
  return connection != nullptr ? sqlite3_last_insert_rowid(connection) : 0;
}

bool Database::in_transaction() const {
  // True while a transaction is open: SQLite switches autocommit off at BEGIN or at an outermost
  // SAVEPOINT, and on again when the transaction ends, also when it rolls back by itself.
  return connection != nullptr && sqlite3_get_autocommit(connection) == 0;
}

void Database::keep_journal_files() {
  int keep = 1;
  if (connection != nullptr) {
    sqlite3_file_control(connection, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  }
}

Statement::Statement(Database& database, const char* sql) : connection(database.handle()) {
  if (connection == nullptr ||
      sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
}

Statement::~Statement() {
  sqlite3_finalize(statement);
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(statement, index, value);
  return *this;
}

Statement& Statement::bind(int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind_null(int index) {
  sqlite3_bind_null(statement, index);
  return *this;
}

Statement& Statement::bind_blob(int index, const unsigned char* data, std::size_t length) {
  // A null `data` binds NULL, not an empty blob.
  sqlite3_bind_blob(statement, index, data, static_cast<int>(length), SQLITE_TRANSIENT);
  return *this;
}

Statement::Step Statement::step() {
  if (statement == nullptr) return Step::failed;
  switch (sqlite3_step(statement)) {
    case SQLITE_ROW:
      return Step::row;
    case SQLITE_DONE:
      return Step::done;
    default:
      return Step::failed;
  }
}

void Statement::reset() {
  sqlite3_reset(statement);
  // sqlite3_reset() alone keeps the old parameters; clearing them makes one that is not bound
  // again NULL instead of the previous row's value.
  sqlite3_clear_bindings(statement);
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement, column);
}

std::string Statement::text(int column) const {
  // The text is fetched before its length, because fetching may convert the value to UTF-8 and the
  // length must be that of the converted text.
  const unsigned char* text = sqlite3_column_text(statement, column);
  const int length = sqlite3_column_bytes(statement, column);
  return text != nullptr
             ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length))
             : std::string();
}

std::vector<unsigned char> Statement::blob(int column) const {
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
  const int length = sqlite3_column_bytes(statement, column);
  // SQLite gives a null pointer for an empty blob too, so NULL and empty both come back as an
  // empty vector; is_null() tells them apart.
  if (data == nullptr || length <= 0) return {};
  return std::vector<unsigned char>(data, data + length);
}

void Statement::blob_into(int column, std::vector<unsigned char>& bytes) const {
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
  const int length = sqlite3_column_bytes(statement, column);
  if (data == nullptr || length <= 0) {
    bytes.clear();
  } else {
    bytes.assign(data, data + length);
  }
}

void Statement::text_into(int column, std::string& text) const {
  const unsigned char* data = sqlite3_column_text(statement, column);
  const int length = sqlite3_column_bytes(statement, column);
  if (data == nullptr) {
    text.clear();
  } else {
    text.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  }
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

std::string Statement::error_text() const {
  return connection != nullptr ? sqlite3_errmsg(connection) : "no database";
}

}  // namespace kv::app::sqlite

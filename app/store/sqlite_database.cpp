/*
 * Wraps a SQLite connection and its prepared statements so that both are released by their
 * destructors and failures come back as text. Database::open() replaces whatever connection was
 * held; a Statement then borrows the raw handle, is bound, stepped and read column by column.
 * Failures to prepare show up at step(), and error texts are taken from the connection, so they
 * must be read before another call on it. Where a file could not be opened, the text is extended
 * with the cause found on disk.
 */
#include "app/store/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kv::app::sqlite {
namespace {

// What stopped SQLite from opening one of a database's files ("unable to open database file"
// says no more): a symbolic link in the place of one, or a permission, named with its file.
std::string why_not_opened(const std::string& database, bool writing) {
  const std::string folder =
      database.find('/') == std::string::npos ? "." : database.substr(0, database.rfind('/') + 1);
  // AT_EACCESS checks the effective user, whose rights decide when files are opened. Only EACCES
  // counts, so a missing folder is not reported as a matter of permission.
  if (faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0 && errno == EACCES) {
    return folder + ": permission denied: its folder may not be entered by this user";
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = database + suffix;
    struct stat info {};
    // lstat() looks at the link itself, where stat() would describe its target. Files that do not
    // exist are passed over, as the journal files often do not.
    if (lstat(file.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      return file + " is a symbolic link: kvhost opens the files of a database only as " +
             "themselves; remove the link";
    }
    if (faccessat(AT_FDCWD, file.c_str(), writing ? R_OK | W_OK : R_OK, AT_EACCESS) != 0 &&
        errno == EACCES) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
      return file + ": permission denied (mode " + mode + ", user " + std::to_string(info.st_uid) +
             ", group " + std::to_string(info.st_gid) + "): " + (writing ? "writing" : "reading") +
             " it needs that permission for this user or one of its groups";
    }
  }
  return {};
}

// SQLite's text of the connection's latest error, with the file and what stopped it where a
// file could not be opened.
std::string error_of(sqlite3* connection) {
  if (connection == nullptr) return "no database";
  std::string text = sqlite3_errmsg(connection);
  // The low byte is the primary code. Extended codes are on, so a refused link may come as 1550
  // (14 + 6 * 256), which the mask turns back into SQLITE_CANTOPEN, 14.
  if ((sqlite3_errcode(connection) & 0xff) != SQLITE_CANTOPEN) return text;
  const char* file = sqlite3_db_filename(connection, "main");
  // The file name is empty for a temporary or in-memory database, which has no file to examine.
  const std::string why = file != nullptr && *file != '\0'
                              ? why_not_opened(file, sqlite3_db_readonly(connection, "main") == 0)
                              : std::string();
  return why.empty() ? text : text + ": " + why;
}

}  // namespace

Database::~Database() {
  close();
}

std::optional<std::string> Database::open(const std::string& path, OpenMode mode) {
  close();
  const int flags = mode == OpenMode::read_only
                        ? SQLITE_OPEN_READONLY
                        : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
  // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so callers must keep two threads
  // from using it, or its statements, at the same time.
  const int result =
      sqlite3_open_v2(path.c_str(), &connection, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result != SQLITE_OK) {
    std::string error = sqlite3_errstr(result);
    // SQLite usually hands back a connection even when opening fails. It holds the fuller message,
    // which must be copied before close() releases it.
    if (connection != nullptr) error = sqlite3_errmsg(connection);
    if ((result & 0xff) == SQLITE_CANTOPEN) {
      const std::string why = why_not_opened(path, mode != OpenMode::read_only);
      if (!why.empty()) error += ": " + why;
    }
    close();
    return error;
  }
  sqlite3_extended_result_codes(connection, 1);
  return std::nullopt;
}

void Database::close() {
  // The v2 form puts off the release while statements are still unfinalised, so a Statement that
  // outlives this call can still be finalised.
  if (connection != nullptr) sqlite3_close_v2(connection);
  connection = nullptr;
}

std::optional<std::string> Database::execute(const char* sql) {
  char* message = nullptr;
  // Execution stops at the first statement that fails; earlier ones keep their effect unless a
  // surrounding transaction is rolled back.
  if (sqlite3_exec(connection, sql, nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
  std::string error = message != nullptr ? message : error_text();
  // The message belongs to SQLite's allocator, so it is copied above and freed here; freeing null
  // does nothing.
  sqlite3_free(message);
  return error;
}

std::string Database::error_text() const {
  return error_of(connection);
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
  // SQLite turns autocommit off from BEGIN until COMMIT or ROLLBACK, so this is true while a
  // transaction is open.
  return connection != nullptr && sqlite3_get_autocommit(connection) == 0;
}

void Database::keep_journal_files() {
  int keep = 1;
  if (connection != nullptr) {
    // The setting belongs to the open connection: it must be made before close(), and again after
    // each open().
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

// A null `data` binds SQL NULL rather than an empty blob, which can happen with the data() of an
// empty vector.
Statement& Statement::bind_blob(int index, const unsigned char* data, std::size_t length) {
  sqlite3_bind_blob(statement, index, data, static_cast<int>(length), SQLITE_TRANSIENT);
  return *this;
}

Statement::Step Statement::step() {
  // A statement that was never prepared fails here, so callers may chain bind() calls and check
  // only the result of step().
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
  // sqlite3_reset() alone keeps the bound values; without this line a parameter left unbound would
  // reuse the previous run's value.
  sqlite3_clear_bindings(statement);
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement, column);
}

std::string Statement::text(int column) const {
  // The text is fetched before its length because the fetch may convert the value, and the length
  // must be that of the converted text.
  const unsigned char* text = sqlite3_column_text(statement, column);
  const int length = sqlite3_column_bytes(statement, column);
  return text != nullptr
             ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length))
             : std::string();
}

std::vector<unsigned char> Statement::blob(int column) const {
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
  const int length = sqlite3_column_bytes(statement, column);
  // SQLite returns a null pointer for an empty blob as well as for NULL, so both become an empty
  // vector; is_null() tells them apart.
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
  // Ask this before reading the column as another type, since SQLite leaves the reported type
  // undefined after a conversion.
  return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

std::string Statement::error_text() const {
  return error_of(connection);
}

}  // namespace kv::app::sqlite

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kv::app::sqlite {

// Read-write never follows a symbolic link, for the database nor its journal files.
enum class OpenMode { read_only, read_write_create };

// One connection, closed when destroyed. Every statement is prepared with fixed SQL text;
// values only ever travel as bound parameters.
class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The error, or nothing once open.
  std::optional<std::string> open(const std::string& path, OpenMode mode);
  void close();
  bool is_open() const { return connection != nullptr; }

  // Runs fixed SQL (no parameters, any number of statements); the error or nothing.
  std::optional<std::string> execute(const char* sql);
  // The error text of the latest failed call on this connection.
  std::string error_text() const;
  // How long a call waits for another connection's lock before it fails.
  void set_busy_timeout(int milliseconds);
  // The rows that the latest INSERT, UPDATE or DELETE changed.
  int changes() const;
  // The row id of the latest INSERT.
  std::int64_t last_insert_rowid() const;
  // False while a transaction is open (SQLite rolls some failures back by itself).
  bool in_transaction() const;
  // Keeps the -wal and -shm files when the connection closes, so that a reader who may read
  // them but not create files beside the database can still read it.
  void keep_journal_files();

  sqlite3* handle() const { return connection; }

 private:
  sqlite3* connection = nullptr;
};

// A prepared statement, finalised when destroyed.
class Statement {
 public:
  enum class Step { row, done, failed };

  Statement(Database& database, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // False when the SQL could not be prepared (error_text() says why).
  bool prepared() const { return statement != nullptr; }

  // Parameters count from 1. Text and blobs are copied by SQLite.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, const std::string& text);
  Statement& bind_null(int index);
  Statement& bind_blob(int index, const unsigned char* data, std::size_t length);

  Step step();
  // Ready to run again, with its parameters cleared.
  void reset();

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  std::vector<unsigned char> blob(int column) const;
  // The same into `bytes`, whose room is reused.
  void blob_into(int column, std::vector<unsigned char>& bytes) const;
  void text_into(int column, std::string& text) const;
  bool is_null(int column) const;

  std::string error_text() const;

 private:
  sqlite3* connection;
  sqlite3_stmt* statement = nullptr;
};

}  // namespace kv::app::sqlite

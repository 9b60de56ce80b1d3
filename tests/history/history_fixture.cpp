#include "tests/history/history_fixture.h"

#include <dirent.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <stdexcept>

#include "tests/support/host/process.h"
#include "tests/support/records.h"
#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

void remove_tree(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") remove_tree(path + "/" + name);
    }
    closedir(dir);
  }
  std::remove(path.c_str());
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  char name[] = "/tmp/kvhost-history-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = name;
}

ScratchDirectory::~ScratchDirectory() {
  remove_tree(path);
}

std::vector<std::string> query_column(const std::string& database, const std::string& sql) {
  sqlite3* connection = nullptr;
  std::vector<std::string> values;
  if (sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
      }
    } else {
      values.emplace_back(std::string("error: ") + sqlite3_errmsg(connection));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(connection);
  return values;
}

KV7120PD9HX2_Data_t measured_record(unsigned temperature_tenths, unsigned humidity_tenths,
                                    bool high_temperature_alarm) {
  KV7120PD9HX2_Data_t record{};
  put_u16(record, 237, temperature_tenths);
  put_u16(record, 239, humidity_tenths);
  record.bytes[135] = high_temperature_alarm ? 1 : 0;
  // 2024-05-17 09:03:07
  put_u16(record, 650, 2024);
  record.bytes[652] = 5;
  record.bytes[653] = 17;
  record.bytes[654] = 9;
  record.bytes[655] = 3;
  record.bytes[656] = 7;
  return record;
}

std::vector<std::string> poll_command(const std::vector<std::string>& arguments) {
  std::vector<std::string> full{"poll", "--plugin", kPluginPath};
  full.insert(full.end(), arguments.begin(), arguments.end());
  return kvhost(full);
}

}  // namespace kv::test

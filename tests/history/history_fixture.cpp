/*
 * Builds the surroundings of the history tests: directories that clean up after themselves, a disk
 * small enough to fill, and a database with known contents. A test makes a ScratchDirectory, lets
 * site_history write a database into it through the real record store, and runs kvhost on that
 * file. query_column then reads a database through SQLite directly, independent of the code under
 * test. The directories and the mount last as long as their objects, so these must outlive the
 * processes that use them.
 */
#include "tests/history/history_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "app/store/record_store.h"
#include "tests/support/host/process.h"
#include "tests/support/records.h"
#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

// Deletes depth first, since a directory can only be removed once empty. For a plain file opendir
// fails and only the final remove applies.
void remove_tree(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // Following "." or ".." would recurse without end or climb out of the tree.
      if (name != "." && name != "..") remove_tree(path + "/" + name);
    }
    closedir(dir);
  }
  std::remove(path.c_str());
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char name[] = "/tmp/kvhost-history-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = name;
}

ScratchDirectory::~ScratchDirectory() {
  remove_tree(path);
}

SmallDisk::SmallDisk() : path(folder / "disk") {
  mkdir(path.c_str(), 0700);
  // On failure the object stays usable and keeps the system's reason, so that a test can skip
  // itself.
  if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0) {
    mounted = true;
  } else {
    refused = std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  // A lazy unmount succeeds even while a process still has files open there.
  if (mounted) umount2(path.c_str(), MNT_DETACH);
}

void SmallDisk::fill(const std::string& name) const {
  const int fd = ::open((path + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<char> block(4096, 'x');
  // Whole blocks first, then single bytes for what is left. The limit of 100,000 blocks, about 400
  // MB, ends the loop on a disk that does not fill up.
  for (int i = 0; i < 100000 && ::write(fd, block.data(), block.size()) > 0;) ++i;
  for (int i = 0; i < 4096 && ::write(fd, block.data(), 1) > 0;) ++i;
  ::close(fd);
}

std::vector<std::string> query_column(const std::string& database, const std::string& sql) {
  sqlite3* connection = nullptr;
  std::vector<std::string> values;
  if (sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        // SQL NULL becomes the text "NULL", as a std::string cannot be built from a null pointer.
        values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
      }
    } else {
      // A bad statement returns its error as a value, so the caller's comparison fails with the
      // reason in sight.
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
  // The record's own clock is the same each time; rows differ by the time passed to store.
  record.bytes[652] = 5;
  record.bytes[653] = 17;
  record.bytes[654] = 9;
  record.bytes[655] = 3;
  record.bytes[656] = 7;
  return record;
}

std::string site_history(const ScratchDirectory& folder) {
  constexpr std::int64_t kStart = 1715936587;  // 2024-05-17T09:03:07Z
  const std::string file = folder / "site.db";
  std::string error;
  const std::unique_ptr<app::RecordStore> history =
      app::open_record_store(file, app::StoreAccess::store, {}, error);
  EXPECT_TRUE(history) << error;
  auto put = [&](const std::string& unit, std::int64_t time, const KV7120PD9HX2_Data_t& record) {
    EXPECT_FALSE(history->store(unit, 1,
                                std::chrono::system_clock::time_point(std::chrono::seconds(time)),
                                record.bytes, kRecordSize));
  };
  for (unsigned i = 0; i < 10; ++i) {
    // Record 2 has 202 and 420 tenths, so 20.2 °C and 42 %, at 09:05:07.
    put("ahu-1", kStart + 60 * i, measured_record(200 + i, 400 + 10 * i, i >= 3 && i <= 5));
  }
  // Offsets of 150, 270 and 390 s give 09:05:37, 09:07:37 and 09:09:37, between the records of
  // ahu-1.
  for (unsigned i = 0; i < 3; ++i) put("ahu-2", kStart + 150 + 120 * i, measured_record(300, 600));
  return file;
}

std::vector<std::string> poll_command(const std::vector<std::string>& arguments) {
  std::vector<std::string> full{"poll", "--plugin", kPluginPath};
  full.insert(full.end(), arguments.begin(), arguments.end());
  return kvhost(full);
}

}  // namespace kv::test

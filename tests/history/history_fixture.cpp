/*
 * Supplies history tests with scratch storage, sample databases and ways to read them back.
 * Writers go through the record store, or through the bench writer of the older layout, and leave
 * a database file behind. Reading back happens in two ways: query_column runs SQL in-process, and
 * reader_outputs runs the host's own reader commands on the file. For SQL, open_every_record
 * unpacks compressed blocks with a decoder written here and lays them beside the plain rows in a
 * temporary table, so one query sees both.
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
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "app/store/record_store.h"
#include "bench/drifting_unit.h"
#include "bench/one_oh_history.h"
#include "record/poll_chain.h"
#include "tests/support/host/process.h"
#include "tests/support/records.h"
#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

// Goes depth first, because a directory can only be removed once it is empty. For a plain file
// opendir fails and only the final remove applies.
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
  // mkdtemp overwrites the XXXXXX in place, so this has to be a writable array and not a pointer
  // to a literal.
  char name[] = "/tmp/kvhost-history-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = name;
}

ScratchDirectory::~ScratchDirectory() {
  remove_tree(path);
}

// Mounts a 1 MiB tmpfs on a fresh directory, so that running out of space can be provoked quickly.
// Mounting needs privileges; a refusal does not throw but leaves mounted unset and the reason in
// refused, which a test has to look at before relying on the size limit.
SmallDisk::SmallDisk() : path(folder / "disk") {
  mkdir(path.c_str(), 0700);
  if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0) {
    mounted = true;
  } else {
    refused = std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  // Detaching works even while files on the disk are still open. It happens in the destructor's
  // body, thus before any member is destroyed.
  if (mounted) umount2(path.c_str(), MNT_DETACH);
}

// Leaves no room on the disk by writing one file until a write fails. The loop bounds stop it at
// about 400 MB if the path turns out not to be a small disk. The assertion returns from this
// function only, so the caller carries on after a failed open.
void SmallDisk::fill(const std::string& name) const {
  const int fd = ::open((path + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<char> block(4096, 'x');
  for (int i = 0; i < 100000 && ::write(fd, block.data(), block.size()) > 0;) ++i;
  // A block may be refused while a few bytes are still free, so single bytes take up the rest.
  for (int i = 0; i < 4096 && ::write(fd, block.data(), 1) > 0;) ++i;
  ::close(fd);
}

namespace {

// Reads the varints of a block (seven bits a byte, least significant first).
struct Varints {
  const unsigned char* at;
  const unsigned char* end;
  bool ok = true;
  // Bytes AC 02 give 0x2C + (2 << 7) = 300. Running out of input, or ten bytes without a final
  // one, clears ok and returns 0; ok is never set again, so a caller may read many values and
  // check once at the end.
  std::uint64_t next() {
    std::uint64_t value = 0;
    for (int shift = 0; at < end && shift < 64; shift += 7) {
      value |= static_cast<std::uint64_t>(*at & 0x7F) << shift;
      if ((*at++ & 0x80) == 0) return value;
    }
    ok = false;
    return 0;
  }
  // Undoes the zigzag coding, which keeps small negative numbers short: 0, 1, 2, 3 stand for 0,
  // -1, 1, -2.
  std::int64_t next_signed() {
    const std::uint64_t coded = next();
    return static_cast<std::int64_t>(coded >> 1) ^ -static_cast<std::int64_t>(coded & 1);
  }
};

// The widths of the record's values in order, as the polling chain lays them out: the header
// bytes, a byte per coil, two per register, the stamp bytes.
std::vector<std::pair<int, int>> record_fields() {
  std::vector<std::pair<int, int>> fields;
  for (int offset = 0; offset < 4; ++offset) fields.emplace_back(offset, 1);
  for (const PollBlock& block : kPollChain) {
    for (int i = 0; i < block.count; ++i) {
      const bool coil = block.source == Source::coils;
      // Coils advance the offset by one byte and registers by two. The order of this list matters
      // as much as the offsets, since unfold consumes the columns in exactly this sequence.
      fields.emplace_back(block.offset + (coil ? i : 2 * i), coil ? 1 : 2);
    }
  }
  for (int offset = 650; offset < 657; ++offset) fields.emplace_back(offset, 1);
  return fields;
}

// Row and time hold absolute values once the running sums are applied, and bytes may have a length
// other than kRecordSize.
struct Unfolded {
  std::int64_t row;
  std::int64_t time;
  std::int64_t slave;
  std::vector<unsigned char> bytes;
};

// The records of one block as its format says (the zstd frame, then rows, times, slaves,
// lengths, the fields' differences, the other records); empty when it is damaged.
std::vector<Unfolded> unfold(const unsigned char* data, std::size_t size) {
  const unsigned long long content = ZSTD_getFrameContentSize(data, size);
  // The size from the frame header is used to allocate the output, so a frame that does not state
  // it is refused.
  if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN) return {};
  std::vector<unsigned char> plain(content);
  if (ZSTD_isError(ZSTD_decompress(plain.data(), plain.size(), data, size))) return {};
  Varints in{plain.data() + 1, plain.data() + plain.size()};
  if (plain.empty() || plain[0] != 1) return {};
  std::vector<Unfolded> records(in.next());
  std::int64_t row = 0;
  std::int64_t time = 0;
  // Each of these is a whole column for all records, hence separate loops in this order. Rows are
  // stored as steps from the previous one: 5, 1, 1 become 5, 6, 7. Times work alike but may step
  // backwards, and slaves are stored as they are.
  for (Unfolded& record : records) record.row = row += static_cast<std::int64_t>(in.next());
  for (Unfolded& record : records) record.time = time += in.next_signed();
  for (Unfolded& record : records) record.slave = static_cast<std::int64_t>(in.next());
  std::vector<Unfolded*> whole;
  for (Unfolded& record : records) {
    record.bytes.resize(in.next());
    // Only full-length records take part in the field columns; the others follow as raw bytes at
    // the end. The pointers stay valid because records is not resized after this.
    if (record.bytes.size() == kRecordSize) whole.push_back(&record);
  }
  // One column per field, running over all full-length records before the next field starts. The
  // loop condition asks for the complete column to be present, so a short one is not decoded at
  // all.
  for (const auto& [offset, width] : record_fields()) {
    unsigned previous = 0;
    for (std::size_t i = 0; i < whole.size() && in.at + (width * whole.size()) <= in.end; ++i) {
      unsigned char* bytes = whole[i]->bytes.data() + offset;
      if (width == 1) {
        // Single bytes are stored as the XOR with the same byte of the record before, so an
        // unchanged value is 0.
        bytes[0] = static_cast<unsigned char>(in.at[i] ^ previous);
        previous = bytes[0];
        continue;
      }
      // A two-byte column holds all low bytes first, then all high bytes. The value is a zigzag
      // difference modulo 65536: after 200, a coded 2 gives 201 and a coded 1 gives 199.
      const unsigned coded = in.at[i] + 256u * in.at[whole.size() + i];
      previous = (previous + ((coded >> 1) ^ (0u - (coded & 1)))) & 0xFFFF;
      bytes[0] = static_cast<unsigned char>(previous & 0xFF);
      bytes[1] = static_cast<unsigned char>(previous >> 8);
    }
    // Advances even past a column that did not fit, which puts the position beyond the end and
    // makes the final check reject the block.
    in.at += width * whole.size();
  }
  for (Unfolded& record : records) {
    if (record.bytes.size() == kRecordSize) continue;
    for (unsigned char& byte : record.bytes) byte = in.at < in.end ? *in.at++ : 0;
  }
  // A failed varint or bytes left over discard the whole block, not just the record concerned.
  return in.ok && in.at == in.end ? records : std::vector<Unfolded>{};
}

// A table "records" of the connection's temporary schema, which names find first: every
// record the database holds, its rows and those of its blocks that retention kept.
void read_blocks_as_rows(sqlite3* connection) {
  sqlite3_stmt* blocks = nullptr;
  if (sqlite3_prepare_v2(connection, "SELECT unit, kept_from, data FROM main.record_blocks", -1,
                         &blocks, nullptr) != SQLITE_OK) {
    return;  // an earlier layout: rows only
  }
  // Plain rows are copied first with their rowid kept, so rows from blocks can join them under
  // their own numbers. The main schema has to be named here, since a bare "records" would now mean
  // the temporary table.
  sqlite3_exec(connection,
               "CREATE TEMP TABLE records (unit TEXT, slave INTEGER, time INTEGER, stamp TEXT, "
               "record BLOB);"
               "INSERT INTO temp.records (rowid, unit, slave, time, stamp, record) "
               "SELECT rowid, unit, slave, time, stamp, record FROM main.records",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(connection,
                     "INSERT INTO temp.records (rowid, unit, slave, time, stamp, record) VALUES "
                     "(?1, ?2, ?3, ?4, ?5, ?6)",
                     -1, &insert, nullptr);
  while (sqlite3_step(blocks) == SQLITE_ROW) {
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(blocks, 2));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(blocks, 2));
    for (const Unfolded& record : unfold(data, size)) {
      // A block is not rewritten when retention drops part of it; with kept_from 40, row 39 is
      // skipped and row 40 is kept.
      if (record.row < sqlite3_column_int64(blocks, 1)) continue;
      char stamp[32];
      const unsigned char* at = record.bytes.data() + 650;
      // The year is two bytes, low one first: 232 and 7 give 2024.
      std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u", at[0] | (at[1] << 8),
                    at[2], at[3], at[4], at[5], at[6]);
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, record.row);
      sqlite3_bind_text(insert, 2, reinterpret_cast<const char*>(sqlite3_column_text(blocks, 0)),
                        -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, record.slave);
      sqlite3_bind_int64(insert, 4, record.time);
      // Only a full-length record has stamp bytes to show; any other gets NULL.
      if (record.bytes.size() == kRecordSize) {
        sqlite3_bind_text(insert, 5, stamp, -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(insert, 5);
      }
      sqlite3_bind_blob(insert, 6, record.bytes.data(), static_cast<int>(record.bytes.size()),
                        SQLITE_TRANSIENT);
      sqlite3_step(insert);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(blocks);
}

}  // namespace

// The caller owns the connection and closes it; null means the file could not be opened. Read-only
// covers the database file, while the temporary schema can still be written.
sqlite3* open_every_record(const std::string& database) {
  sqlite3* connection = nullptr;
  if (sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be released.
    sqlite3_close(connection);
    return nullptr;
  }
  read_blocks_as_rows(connection);
  return connection;
}

// Gives the first column of each row as text, with SQL NULL as "NULL". A statement that does not
// compile yields a single "error: ..." element, so it shows up in a comparison, whereas a file
// that cannot be opened yields an empty list.
std::vector<std::string> query_column(const std::string& database, const std::string& sql) {
  sqlite3* connection = open_every_record(database);
  std::vector<std::string> values;
  if (connection != nullptr) {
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

// Values are in tenths, so 200 means 20.0. All bytes not set here stay zero, and the stamp is the
// same in every record, whatever time it is later stored under.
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
  // Ten records a minute apart: temperature climbs from 20.0 to 20.9 and humidity from 40.0 to
  // 49.0, with the alarm set from 180 to 300 seconds after the start.
  for (unsigned i = 0; i < 10; ++i) {
    put("ahu-1", kStart + 60 * i, measured_record(200 + i, 400 + 10 * i, i >= 3 && i <= 5));
  }
  // These fall at 150, 270 and 390 seconds, between the times of the first unit, but are stored
  // after all of its records. Row order therefore differs from time order.
  for (unsigned i = 0; i < 3; ++i) put("ahu-2", kStart + 150 + 120 * i, measured_record(300, 600));
  return file;
}

// Only builds the command line; the caller runs it. The given arguments come after the plugin
// option.
std::vector<std::string> poll_command(const std::vector<std::string>& arguments) {
  std::vector<std::string> full{"poll", "--plugin", kPluginPath};
  full.insert(full.end(), arguments.begin(), arguments.end());
  return kvhost(full);
}

// Writes count rounds, step seconds apart, with one record per unit in each. Exactly one of the
// two writers is created, and both get the same simulated records. Failures are fatal assertions,
// which end this function but not the calling test.
void write_drifting(const std::string& file, const std::vector<std::string>& units, int count,
                    std::int64_t start, int step, bool one_oh) {
  std::vector<bench::DriftingUnit> simulated;
  // Units count from 1, and the same number serves as the slave when storing.
  for (std::size_t i = 0; i < units.size(); ++i) simulated.emplace_back(i + 1, true);
  std::string error;
  std::unique_ptr<bench::OneOhHistory> old;
  std::unique_ptr<app::RecordStore> store;
  if (one_oh) {
    old = bench::OneOhHistory::create(file, error);
  } else {
    store = app::open_record_store(file, app::StoreAccess::store, {}, error);
  }
  ASSERT_TRUE(old || store) << error;
  for (int n = 0; n < count; ++n) {
    // Widened before multiplying, so that a long run with a large step does not overflow int.
    const std::int64_t time = start + std::int64_t{step} * n;
    if (old) old->begin_round();
    if (store) store->begin_round();
    for (std::size_t i = 0; i < units.size(); ++i) {
      const KV7120PD9HX2_Data_t& record = simulated[i].at(time);
      if (old) {
        ASSERT_FALSE(old->store(units[i], static_cast<int>(i + 1), time, record));
      } else {
        ASSERT_FALSE(store->store(units[i], static_cast<int>(i + 1),
                                  std::chrono::system_clock::time_point(std::chrono::seconds(time)),
                                  record.bytes, kRecordSize));
      }
    }
    // A round's end reports its own failure, separate from those of the single stores, so it is
    // checked too.
    const bool lost = old ? old->end_round().has_value() : store->end_round().has_value();
    ASSERT_FALSE(lost);
  }
}

// The results keep the order of the list below, so outputs for two files can be compared position
// by position. A failing command contributes its status and error text in place of its output, and
// the remaining commands still run.
std::vector<std::string> reader_outputs(const std::string& file, const std::string& view_from,
                                        const std::string& view_to) {
  const std::vector<std::vector<std::string>> readers{
      {"history", file},
      {"history", file, "--format", "ndjson", "--points", "indoor_temperature,motor_speed"},
      {"history", file, "--format", "view", "--from", view_from, "--to", view_to},
      {"history", file, "--every", "1m", "--points",
       "indoor_temperature,indoor_humidity,high_temperature_alarm"},
      {"history", file, "--every", "1h"},
      {"history", file, "--summary"},
      {"alarms", file},
      {"alarms", file, "--open"},
  };
  std::vector<std::string> outputs;
  for (const std::vector<std::string>& reader : readers) {
    const ProcessResult result = run(kvhost(reader));
    outputs.push_back(result.status == 0
                          ? result.out
                          : "status " + std::to_string(result.status) + ": " + result.err);
  }
  return outputs;
}

}  // namespace kv::test

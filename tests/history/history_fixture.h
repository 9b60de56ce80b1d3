#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/record.h"

struct sqlite3;

namespace kv::test {

// A fresh directory under /tmp, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string operator/(const std::string& name) const { return path + "/" + name; }

  std::string path;
};

// A tmpfs of its own (1 MiB), so that a test can fill it; `mounted` false (and `refused` why)
// where mounting is not allowed.
class SmallDisk {
 public:
  SmallDisk();
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Writes a file until no space is left.
  void fill(const std::string& name) const;

  ScratchDirectory folder;
  std::string path;
  bool mounted = false;
  std::string refused;
};

// A read-only connection to a history database in which the table "records" holds every
// record the database keeps, as rows: those of its blocks read by the test itself (libzstd
// and the block format), apart from the code under test, into a temporary table of that name,
// which SQLite finds before the database's own. nullptr when it cannot be opened.
sqlite3* open_every_record(const std::string& database);

// Reads a database with SQLite itself, apart from the code under test, through
// open_every_record: the first column of every row of `sql` as text.
std::vector<std::string> query_column(const std::string& database, const std::string& sql);

// A record holding indoor temperature and humidity in tenths (holding registers 700 and 701 at
// offsets 237 and 239), the high-temperature alarm (coil 79 at offset 135) and a stamp.
KV7120PD9HX2_Data_t measured_record(unsigned temperature_tenths, unsigned humidity_tenths,
                                    bool high_temperature_alarm = false);

// DIR/site.db: ten records of ahu-1 a minute apart from 2024-05-17T09:03:07Z, indoor 20.0 to
// 20.9 °C, the fourth to sixth with the high-temperature alarm; three of ahu-2 between them.
std::string site_history(const ScratchDirectory& folder);

// Writes `count` records of each of `units` (a drifting simulated unit each, seeded by its
// place in the list) `step` seconds apart from `start`, a round of every unit at a time: as
// kvhost stores them (one_oh false), or every record a row as kvhost 1.0 did.
void write_drifting(const std::string& file, const std::vector<std::string>& units, int count,
                    std::int64_t start, int step, bool one_oh);

// What the readers give of a database: kvhost history (CSV, NDJSON of two points, the views
// of `view_from` to `view_to`, --every 1m and 1h, --summary) and kvhost alarms (the changes,
// what is raised), each command's standard output in turn; a failed command's status and
// standard error in its place.
std::vector<std::string> reader_outputs(const std::string& file, const std::string& view_from,
                                        const std::string& view_to);

// kvhost poll with the built plug-in and these arguments after "poll".
std::vector<std::string> poll_command(const std::vector<std::string>& arguments);

}  // namespace kv::test

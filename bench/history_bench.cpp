// The history figures of scripts/bench, one "name|value|unit|limit" line each:
//   kv_history_bench DIR [--rounds-only]
// inserts 10,000 records one by one into DIR/insert.db (rows per second) and gives the
// database's bytes per record; stores rounds of 247 units (time per round); times the
// retention check at --keep-records 250,000 on a unit that has that many records, and how a
// backlog of 100,000 records beyond it is cleared over the rounds; writes a day of records at
// the default 10 s interval (8,640) into DIR/day.db for the export that the script times, and
// 1,000 record files into DIR/records for du. --rounds-only: the inserts and the rounds alone
// (the figures of scripts/bench under qemu-arm).
//   kv_history_bench generate FILE UNITS DAYS
// writes a history of UNITS units at 10 s over DAYS days into FILE, a round of all units per
// transaction as the poller does; the first unit's high-temperature alarm flaps with every
// other record, its indoor temperature wanders. For the export and plot figures of large
// histories (scripts/bench --history-scale).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/store/history_reader.h"
#include "app/store/record_store.h"
#include "record/record.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInserted = 10000;
constexpr int kDay = 8640;
constexpr int kFiles = 1000;
constexpr int kSiteUnits = 247;
constexpr int kSiteRounds = 40;
constexpr int kKept = 250000;
constexpr int kBacklog = 100000;
constexpr std::int64_t kMidnight = 1715904000;  // 2024-05-17T00:00:00Z

std::unique_ptr<kv::app::RecordStore> open_store(const std::string& path,
                                                 const kv::app::Retention& keep = {}) {
  std::string error;
  std::unique_ptr<kv::app::RecordStore> store =
      kv::app::open_record_store(path, kv::app::StoreAccess::store, keep, error);
  if (!store) std::cerr << "kv_history_bench: " << error << "\n";
  return store;
}

// The n-th record of a unit: no alarm raised, the indoor temperature and humidity wandering;
// with `flapping`, the high-temperature alarm (coil 79) raised in every other one.
const KV7120PD9HX2_Data_t& record_at(long long n, bool flapping) {
  static KV7120PD9HX2_Data_t record{};
  const unsigned temperature = 200 + static_cast<unsigned>(n % 97);
  const unsigned humidity = 450 + static_cast<unsigned>(n % 31);
  record.bytes[237] = static_cast<unsigned char>(temperature & 0xFF);
  record.bytes[238] = static_cast<unsigned char>(temperature >> 8);
  record.bytes[239] = static_cast<unsigned char>(humidity & 0xFF);
  record.bytes[240] = static_cast<unsigned char>(humidity >> 8);
  record.bytes[135] = flapping && n % 2 == 1 ? 1 : 0;
  return record;
}

std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

bool put(kv::app::RecordStore& store, const std::string& unit, std::int64_t time, long long n,
         bool flapping) {
  const KV7120PD9HX2_Data_t& record = record_at(n, flapping);
  if (std::optional<kv::app::StoreFailure> failure =
          store.store(unit, 1, at(time), record.bytes, sizeof record.bytes)) {
    std::cerr << "kv_history_bench: " << failure->text << "\n";
    return false;
  }
  return true;
}

std::string unit_name(int unit) {
  return "slave-" + std::to_string(unit + 1);
}

// A round of `units` units at `time`; false on a failure.
bool round_of(kv::app::RecordStore& store, int units, std::int64_t time, long long n) {
  store.begin_round();
  for (int unit = 0; unit < units; ++unit) {
    if (!put(store, unit_name(unit), time, n, unit == 0)) return false;
  }
  return !store.end_round();
}

// One unit's `count` records 10 s apart from `from`, 1,000 to a transaction.
bool fill_unit(kv::app::RecordStore& store, long long count, std::int64_t from) {
  for (long long i = 0; i < count;) {
    store.begin_round();
    for (const long long end = std::min(count, i + 1000); i < end; ++i) {
      if (!put(store, "slave-1", from + 10 * i, i, false)) return false;
    }
    if (store.end_round()) return false;
  }
  return true;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long long file_size(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

void figure(const std::string& name, double value, const char* unit) {
  std::cout << name << "|" << static_cast<long long>(value + 0.5) << "|" << unit << "|-1\n";
}

void figure_ms(const std::string& name, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::cout << name << "|" << text << "|ms|-1\n";
}

int generate(const std::string& file, int units, int days) {
  const std::unique_ptr<kv::app::RecordStore> store = open_store(file);
  if (!store) return 1;
  // Several rounds to a transaction, at least 1,000 records each: only the file is wanted.
  const long long rounds = static_cast<long long>(days) * kDay;
  const long long per_transaction = std::max(1, 1000 / std::max(units, 1));
  for (long long n = 0; n < rounds;) {
    store->begin_round();
    for (const long long end = std::min(rounds, n + per_transaction); n < end; ++n) {
      for (int unit = 0; unit < units; ++unit) {
        if (!put(*store, unit_name(unit), kMidnight + 10 * n, n, unit == 0)) return 1;
      }
    }
    if (store->end_round()) return 1;
  }
  return 0;
}

int figures(const std::string& directory, bool rounds_only) {
  const std::string inserted = directory + "/insert.db";
  {
    const std::unique_ptr<kv::app::RecordStore> store = open_store(inserted);
    if (!store) return 1;
    const auto start = Clock::now();
    for (int i = 0; i < kInserted; ++i) {
      if (!put(*store, "slave-1", kMidnight + 10 * i, i, false)) return 1;
    }
    figure("history: insert 10,000 records, one transaction each",
           kInserted * 1000.0 / ms_since(start), "rows/s");
  }
  // Closed: the journal is folded into the file, which now holds everything.
  figure("history database: bytes per record",
         static_cast<double>(file_size(inserted) + file_size(inserted + "-wal")) / kInserted, "B");

  {
    const std::unique_ptr<kv::app::RecordStore> site = open_store(directory + "/site.db");
    if (!site) return 1;
    std::vector<double> rounds;
    for (int n = 0; n < kSiteRounds; ++n) {
      const auto start = Clock::now();
      if (!round_of(*site, kSiteUnits, kMidnight + 10 * n, n)) return 1;
      rounds.push_back(ms_since(start));
    }
    std::sort(rounds.begin(), rounds.end());
    figure_ms("history: a round of 247 units, one transaction (median)", rounds[rounds.size() / 2]);
    figure_ms("history: a round of 247 units, one transaction (slowest of 40)", rounds.back());
    figure("history: rows per second in rounds of 247 units",
           kSiteUnits * 1000.0 / rounds[rounds.size() / 2], "rows/s");
  }

  if (rounds_only) return 0;
  // Retention: a unit with 250,000 records, then rounds of 247 units keeping that many.
  const std::string kept = directory + "/kept.db";
  {
    const std::unique_ptr<kv::app::RecordStore> store = open_store(kept);
    if (!store || !fill_unit(*store, kKept + kBacklog, kMidnight)) return 1;
  }
  const std::int64_t later = kMidnight + 10LL * (kKept + kBacklog);
  {
    const std::unique_ptr<kv::app::RecordStore> store =
        open_store(kept, kv::app::Retention{0, kKept + kBacklog + 1000});
    if (!store) return 1;
    std::vector<double> rounds;
    for (int n = 0; n < 20; ++n) {
      const auto start = Clock::now();
      if (!round_of(*store, kSiteUnits, later + 10 * n, n)) return 1;
      rounds.push_back(ms_since(start));
    }
    std::sort(rounds.begin(), rounds.end());
    figure_ms("history: a round of 247 units at --keep-records 350,000, nothing to delete (median)",
              rounds[rounds.size() / 2]);
  }
  {
    // 100,000 records beyond --keep-records 250,000: cleared over the rounds within the budget.
    const std::unique_ptr<kv::app::RecordStore> store =
        open_store(kept, kv::app::Retention{0, kKept});
    if (!store) return 1;
    kv::app::HistoryReader reader;
    if (std::optional<std::string> error = reader.open(kept)) {
      std::cerr << "kv_history_bench: " << *error << "\n";
      return 1;
    }
    double slowest = 0;
    int rounds = 0;
    for (long long left = kBacklog; left > 0 && rounds < 100000; ++rounds) {
      const auto round = Clock::now();
      if (!round_of(*store, kSiteUnits, later + 1000 + 10 * rounds, rounds)) return 1;
      slowest = std::max(slowest, ms_since(round));
      std::vector<kv::app::UnitSummary> units;
      if (reader.summary(units) || units.empty()) return 1;
      left = units.front().count - kKept;  // slave-1 comes first
    }
    figure_ms("history: a round of 247 units clearing a backlog of 100,000 records (slowest)",
              slowest);
    figure("history: rounds to clear a backlog of 100,000 records", rounds, "rounds");
  }

  const std::unique_ptr<kv::app::RecordStore> day = open_store(directory + "/day.db");
  const std::unique_ptr<kv::app::RecordStore> files = open_store(directory + "/records");
  if (!day || !files) return 1;
  for (int i = 0; i < kDay; ++i) {
    if (!put(*day, "slave-1", kMidnight + 10 * i, i, false)) return 1;
  }
  for (int i = 0; i < kFiles; ++i) {
    if (!put(*files, "slave-1", kMidnight + 10 * i, i, false)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "generate") == 0) {
    return generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  const bool rounds_only = argc == 3 && std::strcmp(argv[2], "--rounds-only") == 0;
  if (argc != 2 && !rounds_only) {
    std::cerr << "usage: kv_history_bench DIR [--rounds-only] | kv_history_bench generate FILE "
                 "UNITS DAYS\n";
    return 2;
  }
  return figures(argv[1], rounds_only);
}

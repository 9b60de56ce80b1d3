// The history figures of scripts/bench, one "name|value|unit|limit" line each:
//   kv_history_bench DIR [--rounds-only]
// inserts 10,000 records of a drifting simulated unit one by one into DIR/insert.db (rows per
// second); gives the bytes per record of ten days at 10 s of a drifting unit and of a steady
// one, stored in rounds as the poller stores them, and of the same drifting records as kvhost
// 1.0 stored them; stores 300 rounds of 247 drifting units as 1.0 did and as kvhost does now
// (time per round: the median, the mean and the slowest, folding and rolling up included);
// times the retention check at --keep-records 350,000 on a unit that has that many records,
// and how a backlog of 100,000 records beyond --keep-records 250,000 is cleared over the
// rounds; writes a day of records at the default 10 s interval (8,640) into DIR/day.db for the
// export that the script times, and 1,000 record files into DIR/records for du.
// --rounds-only: the inserts and the rounds alone (the figures of scripts/bench under qemu-arm).
//   kv_history_bench generate FILE UNITS DAYS [--steady] [--as-1.0]
// writes a history of UNITS drifting units (--steady: units that hold still) at 10 s over DAYS
// days into FILE, a round of all units per transaction as the poller does, or every record a
// row as kvhost 1.0 wrote it (--as-1.0). For the figures of large histories (scripts/bench
// --history-scale).
//   kv_history_bench lines FILE DAYS [--steady]
//   kv_history_bench openmetrics FILE DAYS [--steady]
// the records of one unit over DAYS days (those of generate ... 1 DAYS) as InfluxDB line
// protocol, as kvhost's --influx writes them, or as OpenMetrics with each scrape's time, as
// kvhost's /metrics serves them after each cycle: for writing the same records into influxd
// and Prometheus (bench/history_peers.sh).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "app/sinks/influx_format.h"
#include "app/sinks/metrics_sink.h"
#include "app/store/history_reader.h"
#include "app/store/record_store.h"
#include "bench/drifting_unit.h"
#include "bench/one_oh_history.h"
#include "record/record.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInserted = 10000;
constexpr int kDay = 8640;
constexpr int kTenDays = 10 * kDay;
constexpr int kFiles = 1000;
constexpr int kSiteUnits = 247;
// More than a block's worth of rounds, so that every unit folds in them.
constexpr int kSiteRounds = 300;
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

std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::string unit_name(int unit) {
  return "slave-" + std::to_string(unit + 1);
}

// The units of a site, each a simulated unit of its own seed.
std::vector<kv::bench::DriftingUnit> site_units(int count, bool drifting) {
  std::vector<kv::bench::DriftingUnit> units;
  units.reserve(static_cast<std::size_t>(count));
  for (int unit = 0; unit < count; ++unit) {
    units.emplace_back(static_cast<std::uint64_t>(unit + 1), drifting);
  }
  return units;
}

bool put(kv::app::RecordStore& store, const std::string& unit, std::int64_t time,
         const KV7120PD9HX2_Data_t& record) {
  if (std::optional<kv::app::StoreFailure> failure =
          store.store(unit, 1, at(time), record.bytes, sizeof record.bytes)) {
    std::cerr << "kv_history_bench: " << failure->text << "\n";
    return false;
  }
  return true;
}

// A round of every unit at `time`; false on a failure.
bool round_of(kv::app::RecordStore& store, std::vector<kv::bench::DriftingUnit>& units,
              std::int64_t time) {
  store.begin_round();
  for (std::size_t unit = 0; unit < units.size(); ++unit) {
    if (!put(store, unit_name(static_cast<int>(unit)), time, units[unit].at(time))) return false;
  }
  return !store.end_round();
}

bool round_as_one_oh(kv::bench::OneOhHistory& store, std::vector<kv::bench::DriftingUnit>& units,
                     std::int64_t time) {
  store.begin_round();
  for (std::size_t unit = 0; unit < units.size(); ++unit) {
    if (std::optional<std::string> error =
            store.store(unit_name(static_cast<int>(unit)), 1, time, units[unit].at(time))) {
      std::cerr << "kv_history_bench: " << *error << "\n";
      return false;
    }
  }
  if (std::optional<std::string> error = store.end_round()) {
    std::cerr << "kv_history_bench: " << *error << "\n";
    return false;
  }
  return true;
}

// One unit's `count` records 10 s apart from `from`, 1,000 to a transaction.
bool fill_unit(kv::app::RecordStore& store, long long count, std::int64_t from) {
  kv::bench::DriftingUnit unit(1, true);
  for (long long i = 0; i < count;) {
    store.begin_round();
    for (const long long end = std::min(count, i + 1000); i < end; ++i) {
      const std::int64_t time = from + 10 * i;
      if (!put(store, "slave-1", time, unit.at(time))) return false;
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

long long database_size(const std::string& path) {
  return file_size(path) + file_size(path + "-wal");
}

void figure(const std::string& name, double value, const char* unit, double limit = -1) {
  std::cout << name << "|" << static_cast<long long>(value + 0.5) << "|" << unit << "|" << limit
            << "\n";
}

void figure_ms(const std::string& name, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::cout << name << "|" << text << "|ms|-1\n";
}

// Ten days of one unit at 10 s in rounds of one record, as a poller of one unit stores them:
// the database's bytes per record once it is closed (its journal folded into it).
bool bytes_per_record(const std::string& file, bool drifting, double& bytes) {
  {
    const std::unique_ptr<kv::app::RecordStore> store = open_store(file);
    if (!store) return false;
    std::vector<kv::bench::DriftingUnit> unit = site_units(1, drifting);
    for (int i = 0; i < kTenDays; ++i) {
      if (!round_of(*store, unit, kMidnight + 10 * i)) return false;
    }
  }
  bytes = static_cast<double>(database_size(file)) / kTenDays;
  return true;
}

bool one_oh_bytes_per_record(const std::string& file, double& bytes) {
  std::string error;
  std::unique_ptr<kv::bench::OneOhHistory> store = kv::bench::OneOhHistory::create(file, error);
  if (!store) {
    std::cerr << "kv_history_bench: " << error << "\n";
    return false;
  }
  std::vector<kv::bench::DriftingUnit> unit = site_units(1, true);
  for (int i = 0; i < kTenDays; ++i) {
    if (!round_as_one_oh(*store, unit, kMidnight + 10 * i)) return false;
  }
  store.reset();
  bytes = static_cast<double>(database_size(file)) / kTenDays;
  return true;
}

void round_figures(const std::string& name, std::vector<double> rounds) {
  std::sort(rounds.begin(), rounds.end());
  const double mean = std::accumulate(rounds.begin(), rounds.end(), 0.0) / rounds.size();
  figure_ms(name + " (median of " + std::to_string(rounds.size()) + ")", rounds[rounds.size() / 2]);
  figure_ms(name + " (mean)", mean);
  figure_ms(name + " (slowest)", rounds.back());
}

int site_rounds(const std::string& directory) {
  {
    std::string error;
    std::unique_ptr<kv::bench::OneOhHistory> before =
        kv::bench::OneOhHistory::create(directory + "/site-1.0.db", error);
    if (!before) {
      std::cerr << "kv_history_bench: " << error << "\n";
      return 1;
    }
    std::vector<kv::bench::DriftingUnit> units = site_units(kSiteUnits, true);
    std::vector<double> rounds;
    for (int n = 0; n < kSiteRounds; ++n) {
      const auto start = Clock::now();
      if (!round_as_one_oh(*before, units, kMidnight + 10 * n)) return 1;
      rounds.push_back(ms_since(start));
    }
    round_figures("history: a round of 247 units as 1.0 stored it", rounds);
  }
  const std::unique_ptr<kv::app::RecordStore> site = open_store(directory + "/site.db");
  if (!site) return 1;
  std::vector<kv::bench::DriftingUnit> units = site_units(kSiteUnits, true);
  std::vector<double> rounds;
  for (int n = 0; n < kSiteRounds; ++n) {
    const auto start = Clock::now();
    if (!round_of(*site, units, kMidnight + 10 * n)) return 1;
    rounds.push_back(ms_since(start));
  }
  round_figures("history: a round of 247 units, one transaction, folding within its budget",
                rounds);
  std::vector<double> sorted = rounds;
  std::sort(sorted.begin(), sorted.end());
  figure("history: rows per second in rounds of 247 units",
         kSiteUnits * 1000.0 / sorted[sorted.size() / 2], "rows/s");
  return 0;
}

int generate(const std::string& file, int units, int days, bool drifting, bool as_one_oh) {
  std::vector<kv::bench::DriftingUnit> site = site_units(units, drifting);
  const long long rounds = static_cast<long long>(days) * kDay;
  // Several rounds to a transaction, at least 1,000 records each: only the file is wanted.
  const long long per_transaction = std::max(1, 1000 / std::max(units, 1));
  std::string error;
  std::unique_ptr<kv::bench::OneOhHistory> old;
  std::unique_ptr<kv::app::RecordStore> store;
  if (as_one_oh) {
    old = kv::bench::OneOhHistory::create(file, error);
    if (!old) std::cerr << "kv_history_bench: " << error << "\n";
  } else {
    store = open_store(file);
  }
  if (!old && !store) return 1;
  for (long long n = 0; n < rounds;) {
    if (old) old->begin_round();
    if (store) store->begin_round();
    for (const long long end = std::min(rounds, n + per_transaction); n < end; ++n) {
      const std::int64_t time = kMidnight + 10 * n;
      for (std::size_t unit = 0; unit < site.size(); ++unit) {
        const std::string name = unit_name(static_cast<int>(unit));
        const KV7120PD9HX2_Data_t& record = site[unit].at(time);
        if (old && old->store(name, 1, time, record)) return 1;
        if (store && !put(*store, name, time, record)) return 1;
      }
    }
    if (old && old->end_round()) return 1;
    if (store && store->end_round()) return 1;
  }
  return 0;
}

int figures(const std::string& directory, bool rounds_only) {
  const std::string inserted = directory + "/insert.db";
  {
    const std::unique_ptr<kv::app::RecordStore> store = open_store(inserted);
    if (!store) return 1;
    kv::bench::DriftingUnit unit(1, true);
    const auto start = Clock::now();
    for (int i = 0; i < kInserted; ++i) {
      const std::int64_t time = kMidnight + 10 * i;
      if (!put(*store, "slave-1", time, unit.at(time))) return 1;
    }
    figure("history: insert 10,000 records, one transaction each",
           kInserted * 1000.0 / ms_since(start), "rows/s");
  }
  if (site_rounds(directory) != 0) return 1;
  if (rounds_only) return 0;

  double drifting = 0;
  double steady = 0;
  double one_oh = 0;
  if (!bytes_per_record(directory + "/drifting.db", true, drifting) ||
      !bytes_per_record(directory + "/steady.db", false, steady) ||
      !one_oh_bytes_per_record(directory + "/drifting-1.0.db", one_oh)) {
    return 1;
  }
  figure("history database: bytes per record, a drifting unit (ten days at 10 s)", drifting, "B",
         32);
  figure("history database: bytes per record, a steady unit (ten days at 10 s)", steady, "B");
  figure("history database as 1.0 stored it: bytes per record, a drifting unit", one_oh, "B");

  // Retention: a unit with 350,000 records, then rounds of 247 units keeping that many.
  const std::string kept = directory + "/kept.db";
  {
    const std::unique_ptr<kv::app::RecordStore> store = open_store(kept);
    if (!store || !fill_unit(*store, kKept + kBacklog, kMidnight)) return 1;
  }
  const std::int64_t later = kMidnight + 10LL * (kKept + kBacklog);
  std::vector<kv::bench::DriftingUnit> units = site_units(kSiteUnits, true);
  {
    const std::unique_ptr<kv::app::RecordStore> store =
        open_store(kept, kv::app::Retention{0, kKept + kBacklog + 1000, 0});
    if (!store) return 1;
    std::vector<double> rounds;
    for (int n = 0; n < 20; ++n) {
      const auto start = Clock::now();
      if (!round_of(*store, units, later + 10 * n)) return 1;
      rounds.push_back(ms_since(start));
    }
    std::sort(rounds.begin(), rounds.end());
    figure_ms("history: a round of 247 units at --keep-records 350,000, nothing to delete (median)",
              rounds[rounds.size() / 2]);
  }
  {
    // 100,000 records beyond --keep-records 250,000: cleared over the rounds within the budget.
    const std::unique_ptr<kv::app::RecordStore> store =
        open_store(kept, kv::app::Retention{0, kKept, 0});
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
      if (!round_of(*store, units, later + 1000 + 10 * rounds)) return 1;
      slowest = std::max(slowest, ms_since(round));
      std::vector<kv::app::UnitSummary> summary;
      if (reader.summary(summary) || summary.empty()) return 1;
      left = summary.front().count - kKept;  // slave-1 comes first
    }
    figure_ms("history: a round of 247 units clearing a backlog of 100,000 records (slowest)",
              slowest);
    figure("history: rounds to clear a backlog of 100,000 records", rounds, "rounds");
  }

  const std::unique_ptr<kv::app::RecordStore> day = open_store(directory + "/day.db");
  const std::unique_ptr<kv::app::RecordStore> files = open_store(directory + "/records");
  if (!day || !files) return 1;
  std::vector<kv::bench::DriftingUnit> one = site_units(1, true);
  for (int i = 0; i < kDay; ++i) {
    if (!round_of(*day, one, kMidnight + 10 * i)) return 1;
  }
  kv::bench::DriftingUnit filed(1, true);
  for (int i = 0; i < kFiles; ++i) {
    const std::int64_t time = kMidnight + 10 * i;
    if (!put(*files, "slave-1", time, filed.at(time))) return 1;
  }
  return 0;
}

// The records of generate ... 1 DAYS as line protocol, one line each.
int influx_lines(const std::string& file, int days, bool drifting) {
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) {
    std::cerr << "kv_history_bench: cannot write " << file << "\n";
    return 1;
  }
  kv::bench::DriftingUnit unit(1, drifting);
  std::string line;
  for (long long n = 0; n < static_cast<long long>(days) * kDay; ++n) {
    const std::int64_t time = kMidnight + 10 * n;
    line.clear();
    // As kvhost writes them at an interval of 10 s: on the round's grid, in seconds.
    kv::app::append_influx_line(line, "site-1", unit_name(0), unit.at(time), at(time),
                                kv::app::TimePrecision::seconds);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

// The same records as kvhost's /metrics serves them after each cycle, each scrape's samples at
// the cycle's time, in OpenMetrics: a family's samples together (every scrape of it in time
// order), its TYPE before them, "# EOF" at the end.
int openmetrics(const std::string& file, int days, bool drifting) {
  kv::bench::DriftingUnit unit(1, drifting);
  kv::app::MetricsSink sink;
  const std::string name = unit_name(0);
  const std::string view_text;
  std::map<std::string, std::string> families;  // name: its TYPE line
  std::map<std::string, std::FILE*> samples;    // name: a scratch file of its samples
  for (long long n = 0; n < static_cast<long long>(days) * kDay; ++n) {
    const std::int64_t time = kMidnight + 10 * n;
    const KV7120PD9HX2_Data_t& record = unit.at(time);
    const std::vector<unsigned char> bytes(record.bytes, record.bytes + kv::kRecordSize);
    sink.cycle_completed({name, 1, at(time), at(time), bytes, view_text});
    const std::string text = sink.text();
    std::string family;
    for (std::size_t at_line = 0; at_line < text.size();) {
      std::size_t end = text.find('\n', at_line);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at_line, end - at_line);
      at_line = end + 1;
      if (line.rfind("# TYPE ", 0) == 0) {
        family = line.substr(7, line.find(' ', 7) - 7);
        families.emplace(family, line);
        if (samples.count(family) == 0) samples[family] = std::tmpfile();
        continue;
      }
      if (line.empty() || line[0] == '#' || family.empty()) continue;
      std::fprintf(samples[family], "%s %lld\n", line.c_str(), static_cast<long long>(time));
    }
  }
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) return 1;
  char buffer[65536];
  for (const auto& [family, type] : families) {
    std::fprintf(out, "%s\n", type.c_str());
    std::FILE* scratch = samples[family];
    std::rewind(scratch);
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, scratch)) > 0;) {
      std::fwrite(buffer, 1, got, out);
    }
    std::fclose(scratch);
  }
  std::fprintf(out, "# EOF\n");
  return std::fclose(out) == 0 ? 0 : 1;
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool steady = has_flag(argc, argv, "--steady");
  if (argc >= 5 && std::strcmp(argv[1], "generate") == 0) {
    return generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), !steady,
                    has_flag(argc, argv, "--as-1.0"));
  }
  if (argc >= 4 && std::strcmp(argv[1], "lines") == 0) {
    return influx_lines(argv[2], std::atoi(argv[3]), !steady);
  }
  if (argc >= 4 && std::strcmp(argv[1], "openmetrics") == 0) {
    return openmetrics(argv[2], std::atoi(argv[3]), !steady);
  }
  const bool rounds_only = argc == 3 && std::strcmp(argv[2], "--rounds-only") == 0;
  if (argc != 2 && !rounds_only) {
    std::cerr << "usage: kv_history_bench DIR [--rounds-only] | kv_history_bench generate FILE "
                 "UNITS DAYS [--steady] [--as-1.0] | kv_history_bench lines|openmetrics FILE "
                 "DAYS [--steady]\n";
    return 2;
  }
  return figures(argv[1], rounds_only);
}

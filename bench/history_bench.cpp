// The history figures of scripts/bench, one "name|value|unit|limit" line each:
//   kv_history_bench DIR
// inserts 10,000 records into DIR/insert.db (rows per second) and gives the database's bytes
// per record; writes a day of records at the default 10 s interval (8,640) into DIR/day.db
// for the export that the script times, and 1,000 record files into DIR/records for du.
#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <string>

#include "app/store/record_store.h"
#include "bench/records.h"

namespace {

constexpr int kInserted = 10000;
constexpr int kDay = 8640;
constexpr int kFiles = 1000;
constexpr std::int64_t kMidnight = 1715904000;  // 2024-05-17T00:00:00Z

std::unique_ptr<kv::app::RecordStore> open_store(const std::string& path) {
  std::string error;
  std::unique_ptr<kv::app::RecordStore> store =
      kv::app::open_record_store(path, kv::app::StoreAccess::store, {}, error);
  if (!store) std::cerr << "kv_history_bench: " << error << "\n";
  return store;
}

// Stores `count` records of one unit 10 s apart, alternating two varied ones.
bool fill(kv::app::RecordStore& store, int count) {
  for (int i = 0; i < count; ++i) {
    const KV7120PD9HX2_Data_t& record =
        i % 2 == 0 ? kv::bench::varied_record_a() : kv::bench::varied_record_b();
    const auto time =
        std::chrono::system_clock::time_point(std::chrono::seconds(kMidnight + 10 * i));
    if (std::optional<kv::app::StoreFailure> failure =
            store.store("slave-1", 1, time, record.bytes, sizeof record.bytes)) {
      std::cerr << "kv_history_bench: " << failure->text << "\n";
      return false;
    }
  }
  return true;
}

long long file_size(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kv_history_bench DIR\n";
    return 2;
  }
  const std::string directory = argv[1];
  const std::string inserted = directory + "/insert.db";
  {
    const std::unique_ptr<kv::app::RecordStore> store = open_store(inserted);
    if (!store) return 1;
    const auto start = std::chrono::steady_clock::now();
    if (!fill(*store, kInserted)) return 1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "history: insert 10,000 records, one transaction each|"
              << static_cast<long long>(kInserted / seconds) << "|rows/s|-1\n";
  }
  // Closed: the journal is folded into the file, which now holds everything.
  std::cout << "history database: bytes per record|"
            << (file_size(inserted) + file_size(inserted + "-wal")) / kInserted << "|B|-1\n";

  const std::unique_ptr<kv::app::RecordStore> day = open_store(directory + "/day.db");
  const std::unique_ptr<kv::app::RecordStore> files = open_store(directory + "/records");
  if (!day || !files || !fill(*day, kDay) || !fill(*files, kFiles)) return 1;
  return 0;
}

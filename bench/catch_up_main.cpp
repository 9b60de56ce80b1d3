// How fast kvhost's InfluxDB output catches up from the history after an outage (scripts/bench
// writes into Debian's influxd): a history of COUNT records of 10 units, rounds 10 s apart whose
// measurements wander, written from its start by the output fed from the history, as it is
// after the database was away for the whole of it.
//
//   kv_catch_up FOLDER URL COUNT   prints the lines a second and the time a line took
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "app/sinks/forward_progress.h"
#include "app/sinks/history_feed.h"
#include "app/sinks/influx_sink.h"
#include "app/sinks/influx_target.h"
#include "app/store/forward_source.h"
#include "app/store/record_store.h"
#include "bench/records.h"

namespace {

constexpr int kUnits = 10;

}  // namespace

int main(int argc, char** argv) {
  const long count = argc == 4 ? std::atol(argv[3]) : 0;
  if (count < kUnits) {
    std::cerr << "usage: kv_catch_up FOLDER URL COUNT\n";
    return 2;
  }
  using namespace std::chrono;
  const std::string history = std::string(argv[1]) + "/catch-up.db";
  const std::string url = argv[2];
  std::string error;
  {
    std::unique_ptr<kv::app::RecordStore> store = kv::app::open_record_store(
        history, kv::app::StoreAccess::store, kv::app::Retention{}, error);
    if (!store) {
      std::cerr << error << "\n";
      return 1;
    }
    KV7120PD9HX2_Data_t record = kv::bench::varied_record_a();
    const auto first = system_clock::time_point(seconds(1'790'000'000));
    for (long round = 0; round < count / kUnits; ++round) {
      store->begin_round();
      for (int unit = 1; unit <= kUnits; ++unit) {
        kv::bench::wander(record, round, unit);
        if (store->store("crac-" + std::to_string(unit), unit, first + seconds(10) * round,
                         record.bytes, sizeof record.bytes)) {
          std::cerr << "a record was not stored\n";
          return 1;
        }
      }
      store->end_round();
    }
  }
  // The database took nothing of it: the cursor stands before the first record.
  const std::string output = "influx " + url;
  {
    std::unique_ptr<kv::app::ForwardSource> source = kv::app::open_forward_source(history, error);
    bool kept = false;
    if (!source || source->keep_cursor(output, {0, 0}, kept) || !kept) {
      std::cerr << "the cursor cannot be set: " << error << "\n";
      return 1;
    }
  }
  const std::optional<kv::app::InfluxTarget> target =
      kv::app::parse_influx_url(url, kv::app::TimePrecision::seconds, "--influx", error);
  if (!target) {
    std::cerr << error << "\n";
    return 1;
  }
  kv::app::ForwardBoard board;
  kv::app::InfluxOptions options;
  options.site = "bench";
  options.feed =
      std::make_shared<kv::app::HistoryFeed>(history, output, target->where, board.add("influx"));
  kv::app::InfluxSink sink(*target, options);
  const auto start = steady_clock::now();
  sink.start();
  const bool settled = sink.wait_until_settled(start + minutes(10));
  const double took = duration<double>(steady_clock::now() - start).count();
  const kv::app::ForwardFigures figures = board.figures().front().second;
  if (!settled || figures.lines_behind != 0 ||
      figures.lines_written != static_cast<std::uint64_t>(count / kUnits * kUnits)) {
    std::cerr << "not caught up: " << figures.lines_written << " lines written, "
              << figures.lines_behind << " behind\n";
    return 1;
  }
  const double rate = static_cast<double>(figures.lines_written) / took;
  std::cout << "InfluxDB catch-up from the history, " << figures.lines_written
            << " lines of 10 units into influxd|" << std::lround(rate) << "|lines/s|-1\n";
  // 2,000 lines a second: a day of 247 units at 10 s (2.1 M lines) within 20 minutes.
  std::cout << "InfluxDB catch-up from the history, time per line|" << std::lround(1e6 / rate)
            << "|us|500\n";
  return 0;
}

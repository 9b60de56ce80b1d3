#include "bench/outputs.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/base/program_output.h"
#include "app/host/host_services.h"
#include "app/sinks/influx_sink.h"
#include "app/sinks/metrics_sink.h"
#include "app/sinks/mqtt_sink.h"
#include "app/sinks/ndjson_printer.h"
#include "app/snmp/snmp_agent.h"
#include "app/store/record_store.h"
#include "bench/cases.h"
#include "bench/records.h"
#include "view/points.h"
#include "view/row.h"

namespace kv::bench {
namespace {

constexpr const char* kUnits[] = {"crac-1", "crac-2", "crac-3"};
constexpr const char* kUnit = kUnits[0];
constexpr int kSlave = 1;

// Where nothing listens: a port below 1024 that no test server takes.
constexpr int kClosedPort = 1;

// A published record and the view text of code 801 for it.
struct Published {
  const KV7120PD9HX2_Data_t* record;
  std::string text;
};

// Record b with the alarms of record a: values that move, alarms that hold still.
const KV7120PD9HX2_Data_t& steady_alarms_record() {
  static const KV7120PD9HX2_Data_t record = [] {
    KV7120PD9HX2_Data_t steady = varied_record_b();
    const KV7120PD9HX2_Data_t& a = varied_record_a();
    for (const view::Point& point : view::kPoints) {
      for (const view::Row* row : {point.value_row, point.alarm_row}) {
        if (row == nullptr || !point.alarm) continue;
        for (std::size_t i = 0; i < view::width_bytes(row->width); ++i) {
          steady.bytes[row->offset + i] = a.bytes[row->offset + i];
        }
      }
    }
    return steady;
  }();
  return record;
}

Published published(QuietDevice& host, const KV7120PD9HX2_Data_t& record) {
  host.complete_cycle_with(record);
  std::vector<char> text(kTextCapacity);
  const int length = host.fetch_text(text.data(), kTextCapacity);
  if (length <= 0) throw std::runtime_error("the device gave no view text");
  std::string view(text.data(), static_cast<std::size_t>(length));
  // As the host session hands it on: without the writer's final line break.
  while (!view.empty() && (view.back() == '\n' || view.back() == '\r')) view.pop_back();
  return {&record, view};
}

}  // namespace

struct UnitCycleOutputs::Parts {
  Parts(bool flapping, std::size_t unit_count)
      : cycles{published(host, varied_record_a()),
               published(host, flapping ? varied_record_b() : steady_alarms_record())},
        units(unit_count) {}
  QuietDevice host;
  Published cycles[2];
  std::size_t units;  // of a round, each with the same records
  app::InfluxSink* influx = nullptr;
  const std::chrono::system_clock::time_point first_round =
      app::truncated(std::chrono::system_clock::now(), app::TimePrecision::seconds);
  std::string folder;
  std::unique_ptr<app::RecordStore> store;
  std::unique_ptr<app::KvHostServices> services;
  app::ProgramOutput output;  // standard output, which the bench programs point at /dev/null
  std::vector<std::unique_ptr<app::CycleSink>> sinks;
  app::LineStatistics line;

  ~Parts() {
    // As the poller ends a run: what each output's own thread still has to do is done (under
    // valgrind too, whose threads are slow), so that every thread's work can be counted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const std::unique_ptr<app::CycleSink>& sink : sinks) sink->finish_by(deadline);
    sinks.clear();
    services.reset();
    store.reset();
    if (!folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }
};

UnitCycleOutputs::UnitCycleOutputs(unsigned outputs)
    : parts(std::make_unique<Parts>((outputs & flapping_alarms) != 0,
                                    (outputs & three_units) != 0 ? std::size(kUnits) : 1)) {
  Parts& p = *parts;
  app::HistoryTarget target;
  if ((outputs & UnitCycleOutputs::history) != 0) {
    char name[] = "/tmp/kv-bench-outputs-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    p.folder = name;
    std::string error;
    p.store = app::open_record_store(p.folder + "/history.db", app::StoreAccess::store, {}, error);
    if (!p.store) throw std::runtime_error(error);
    target = {p.store.get(), kUnit, kSlave};
  }
  p.services = std::make_unique<app::KvHostServices>(target);
  if ((outputs & ndjson) != 0) p.sinks.push_back(std::make_unique<app::NdjsonPrinter>(p.output));
  bool wait_for_broker = false;
  const app::SnmpAgent* subagent = nullptr;
  if ((outputs & mqtt) != 0) {
    const char* port = std::getenv("KV_BENCH_MQTT_PORT");
    app::MqttAddress broker{"127.0.0.1", port != nullptr ? std::atoi(port) : kClosedPort, false};
    wait_for_broker = port != nullptr;
    auto sink = std::make_unique<app::MqttSink>(app::MqttOptions{}, broker, nullptr);
    sink->connect_unit(kUnit);
    sink->start();
    p.sinks.push_back(std::move(sink));
  }
  if ((outputs & influx) != 0) {
    const char* url = std::getenv("KV_BENCH_INFLUX_URL");
    if (url == nullptr) throw std::runtime_error("KV_BENCH_INFLUX_URL names no database");
    std::string error;
    std::optional<app::InfluxTarget> database =
        app::parse_influx_url(url, app::TimePrecision::seconds, "--influx", error);
    if (!database) throw std::runtime_error(error);
    auto sink = std::make_unique<app::InfluxSink>(*database, app::InfluxOptions{});
    p.influx = sink.get();
    p.sinks.push_back(std::move(sink));
  }
  if ((outputs & snmp) != 0) {
    const char* agentx = std::getenv("KV_BENCH_SNMP_AGENTX");
    app::SnmpSettings settings;
    settings.agentx = agentx != nullptr ? agentx : "unix:/nonexistent/kv-bench-agentx";
    settings.arc = *app::parse_oid("1.3.6.1.4.1.32473.7120");
    settings.site = "bench";
    settings.update_rate_ms = 10000;
    auto agent = std::make_unique<app::SnmpAgent>(
        settings, std::vector<std::pair<std::string, int>>{{kUnit, kSlave}}, nullptr, app::Log());
    subagent = agentx != nullptr ? agent.get() : nullptr;
    p.sinks.push_back(std::move(agent));
  }
  // The figures a scrape serves; the scrape itself is the HTTP server's, on its own thread.
  if ((outputs & metrics) != 0) p.sinks.push_back(std::make_unique<app::MetricsSink>());
  run();
  // The connections to the broker and the master are made on threads of their own; give them
  // the time: measured, the subagent answers the master, and has told it the first record's
  // alarms.
  if (wait_for_broker) std::this_thread::sleep_for(std::chrono::seconds(1));
  for (int wait = 0; subagent != nullptr && !subagent->registered() && wait < 6000; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

UnitCycleOutputs::~UnitCycleOutputs() = default;

void UnitCycleOutputs::run() {
  Parts& p = *parts;
  const Published& cycle = p.cycles[runs++ % 2];
  const unsigned char* bytes = cycle.record->bytes;
  const auto length = static_cast<unsigned>(sizeof cycle.record->bytes);
  // Rounds 10 s apart, as at a site.
  const auto round_time = p.first_round + std::chrono::seconds(10) * runs;
  for (std::size_t unit = 0; unit < p.units; ++unit) {
    // What the device hands the host services at the end of its cycle.
    p.services->send_sp(p.host.device, kv::kDataType, bytes, length, true);
    p.services->save_history(p.host.device, bytes, length);
    // What the poller does with the completed cycle.
    const std::string text = cycle.text;
    const auto now = std::chrono::system_clock::now();
    const app::CompletedCycle completed{
        kUnits[unit], kSlave, now, round_time, p.services->latest_record(), text};
    for (const std::unique_ptr<app::CycleSink>& sink : p.sinks) sink->cycle_completed(completed);
    ++p.line.exchanges;
    const app::CycleEnd end{kUnits[unit], kSlave, app::CycleResult::completed, 0.4, p.line};
    for (const std::unique_ptr<app::CycleSink>& sink : p.sinks) sink->cycle_ended(end);
  }
  for (const std::unique_ptr<app::CycleSink>& sink : p.sinks) sink->round_ended();
  if (p.influx != nullptr &&
      !p.influx->wait_until_settled(std::chrono::steady_clock::now() + std::chrono::seconds(60))) {
    throw std::runtime_error("the InfluxDB writer did not post its round");
  }
}

}  // namespace kv::bench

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

namespace kv::bench {
namespace {

constexpr const char* kUnit = "crac-1";
constexpr int kSlave = 1;

// Where nothing listens: a port below 1024 that no test server takes.
constexpr int kClosedPort = 1;

// A published record and the view text of code 801 for it.
struct Published {
  const KV7120PD9HX2_Data_t* record;
  std::string text;
};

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
  QuietDevice host;
  Published cycles[2] = {published(host, varied_record_a()), published(host, varied_record_b())};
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

UnitCycleOutputs::UnitCycleOutputs(unsigned outputs) : parts(std::make_unique<Parts>()) {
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
    p.sinks.push_back(std::move(sink));
  }
  if ((outputs & influx) != 0) {
    std::string error;
    std::optional<app::InfluxTarget> database = app::parse_influx_url(
        "http://127.0.0.1:" + std::to_string(kClosedPort) + "/write?db=site", "--influx", error);
    if (!database) throw std::runtime_error(error);
    p.sinks.push_back(std::make_unique<app::InfluxSink>(*database, app::InfluxOptions{}));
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
  // What the device hands the host services at the end of its cycle.
  p.services->send_sp(p.host.device, kv::kDataType, bytes, length, true);
  p.services->save_history(p.host.device, bytes, length);
  // What the poller does with the completed cycle.
  const std::string text = cycle.text;
  const app::CompletedCycle completed{kUnit, kSlave, std::chrono::system_clock::now(),
                                      p.services->latest_record(), text};
  for (const std::unique_ptr<app::CycleSink>& sink : p.sinks) sink->cycle_completed(completed);
  ++p.line.exchanges;
  const app::CycleEnd end{kUnit, kSlave, app::CycleResult::completed, 0.4, p.line};
  for (const std::unique_ptr<app::CycleSink>& sink : p.sinks) sink->cycle_ended(end);
  for (const std::unique_ptr<app::CycleSink>& sink : p.sinks) sink->round_ended();
}

}  // namespace kv::bench

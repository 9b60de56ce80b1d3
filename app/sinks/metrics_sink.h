#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/line/line_statistics.h"
#include "app/sinks/cycle_sink.h"

namespace prometheus {
class Exposer;
class Registry;
class Gauge;
class Counter;
class Histogram;
template <typename T>
class Family;
}  // namespace prometheus

namespace kv::app {

// HOST:PORT to listen on (HOST defaults to 127.0.0.1, "[::1]:PORT" for IPv6), or why not: a
// text that follows the setting's name ("must be [HOST:]PORT ...").
std::string metrics_bind_address(const std::string& listen, std::string& error);

// `--metrics-listen`: /metrics in the Prometheus text format (prometheus-cpp serves it):
//   kvhost_<key>{unit}                          every numeric point, in its unit
//   kvhost_alarm{unit, alarm}                   0 or 1 per alarm point
//   kvhost_unit_up{unit}                        1 while the unit answers
//   kvhost_last_cycle_timestamp_seconds{unit}   when its last cycle completed
//   kvhost_exchanges_total, kvhost_exchange_failures_total{reason}
//   kvhost_cycles_total{unit, outcome}, kvhost_cycle_seconds{unit} (histogram)
// A unit that goes offline keeps only kvhost_unit_up 0 and its counters: its last values are
// not served as current.
class MetricsSink : public CycleSink {
 public:
  // Throws std::runtime_error naming the address when it cannot listen there.
  explicit MetricsSink(const std::string& bind_address);
  ~MetricsSink() override;
  MetricsSink(const MetricsSink&) = delete;
  MetricsSink& operator=(const MetricsSink&) = delete;

  bool cycle_completed(const CompletedCycle& cycle) override;
  void cycle_ended(const CycleEnd& end) override;
  void unit_availability(const std::string& unit, bool online) override;

 private:
  struct UnitGauges;
  UnitGauges& unit_gauges(const std::string& unit);
  void withdraw_values(UnitGauges& unit);

  std::shared_ptr<prometheus::Registry> registry;
  std::unique_ptr<prometheus::Exposer> exposer;
  std::vector<prometheus::Family<prometheus::Gauge>*> point_families;  // by point, or nullptr
  prometheus::Family<prometheus::Gauge>* alarm_family;
  prometheus::Family<prometheus::Gauge>* up_family;
  prometheus::Family<prometheus::Gauge>* last_cycle_family;
  prometheus::Family<prometheus::Counter>* exchanges_family;
  prometheus::Family<prometheus::Counter>* failures_family;
  prometheus::Family<prometheus::Counter>* cycles_family;
  prometheus::Family<prometheus::Histogram>* seconds_family;

  std::mutex mutex;
  std::map<std::string, std::unique_ptr<UnitGauges>> units;
  LineStatistics counted;  // the line's figures already added to the counters
};

}  // namespace kv::app

#include "app/sinks/metrics_sink.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "record/record.h"
#include "view/points.h"

namespace kv::app {
namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Histogram;

// The failure reasons of the line, each a counter of LineStatistics.
struct FailureReason {
  const char* reason;
  std::uint64_t LineStatistics::*count;
};
constexpr FailureReason kFailureReasons[] = {
    {"timeout", &LineStatistics::timeouts},       {"crc", &LineStatistics::crc_errors},
    {"exception", &LineStatistics::exceptions},   {"bad_answer", &LineStatistics::bad_answers},
    {"line_error", &LineStatistics::line_errors}, {"out_of_step", &LineStatistics::out_of_step},
};

const char* outcome_name(CycleResult result) {
  switch (result) {
    case CycleResult::completed:
      return "completed";
    case CycleResult::failed:
      return "failed";
    case CycleResult::interrupted:
      return "interrupted";
  }
  return "failed";
}

std::string help_of(const view::Point& point) {
  std::string help = point.gloss;
  if (point.unit[0] != '\0') help += std::string(", ") + point.unit;
  return help + " (\"" + point.label + "\")";
}

void add_delta(Counter& counter, std::uint64_t now, std::uint64_t before) {
  if (now > before) counter.Increment(static_cast<double>(now - before));
}

}  // namespace

std::string metrics_bind_address(const std::string& listen, std::string& error) {
  std::string host = "127.0.0.1";
  std::string port = listen;
  const std::size_t colon = listen.rfind(':');
  if (colon != std::string::npos) {
    port = listen.substr(colon + 1);
    if (colon > 0) host = listen.substr(0, colon);
  }
  char* end = nullptr;
  const long number = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || number < 1 || number > 65535) {
    error = "must be [HOST:]PORT with a port of 1 to 65535, not \"" + listen + "\"";
    return "";
  }
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (host.find_first_of(" /,") != std::string::npos ||
      (!bracketed && host.find(':') != std::string::npos)) {
    error = "must put an IPv6 host in brackets, e.g. [::1]:9120, not \"" + listen + "\"";
    return "";
  }
  return host + ":" + std::to_string(number);
}

struct MetricsSink::UnitGauges {
  std::vector<Gauge*> points;  // by point; nullptr where not a number or withdrawn
  std::vector<Gauge*> alarms;  // by point; nullptr where not an alarm or withdrawn
  Gauge* up = nullptr;
  Gauge* last_cycle = nullptr;
  Histogram* seconds = nullptr;
};

MetricsSink::MetricsSink(const std::string& bind_address)
    : registry(std::make_shared<prometheus::Registry>()) {
  point_families.assign(view::kPointCount, nullptr);
  for (std::size_t i = 0; i < view::kPointCount; ++i) {
    const view::Point& point = view::kPoints[i];
    if (!point.numeric) continue;
    point_families[i] = &prometheus::BuildGauge()
                             .Name(std::string("kvhost_") + point.key)
                             .Help(help_of(point))
                             .Register(*registry);
  }
  alarm_family = &prometheus::BuildGauge()
                      .Name("kvhost_alarm")
                      .Help("1 while the alarm is raised (the view's \"AlertArray\")")
                      .Register(*registry);
  up_family = &prometheus::BuildGauge()
                   .Name("kvhost_unit_up")
                   .Help("1 while the unit completes its cycles, 0 once it is offline")
                   .Register(*registry);
  last_cycle_family = &prometheus::BuildGauge()
                           .Name("kvhost_last_cycle_timestamp_seconds")
                           .Help("when the unit's last cycle completed, seconds since the epoch")
                           .Register(*registry);
  exchanges_family = &prometheus::BuildCounter()
                          .Name("kvhost_exchanges_total")
                          .Help("Modbus exchanges performed on the line")
                          .Register(*registry);
  failures_family = &prometheus::BuildCounter()
                         .Name("kvhost_exchange_failures_total")
                         .Help("failed attempts of exchanges, by reason")
                         .Register(*registry);
  cycles_family = &prometheus::BuildCounter()
                       .Name("kvhost_cycles_total")
                       .Help("polling cycles, by unit and outcome")
                       .Register(*registry);
  seconds_family = &prometheus::BuildHistogram()
                        .Name("kvhost_cycle_seconds")
                        .Help("duration of polling cycles")
                        .Register(*registry);
  exchanges_family->Add({});
  for (const FailureReason& reason : kFailureReasons)
    failures_family->Add({{"reason", reason.reason}});
  try {
    exposer = std::make_unique<prometheus::Exposer>(bind_address, 2);
  } catch (const std::exception& error) {
    throw std::runtime_error("cannot serve metrics on " + bind_address + ": " + error.what());
  }
  exposer->RegisterCollectable(registry, "/metrics");
}

MetricsSink::~MetricsSink() = default;

MetricsSink::UnitGauges& MetricsSink::unit_gauges(const std::string& unit) {
  std::unique_ptr<UnitGauges>& found = units[unit];
  if (!found) {
    found = std::make_unique<UnitGauges>();
    found->points.assign(view::kPointCount, nullptr);
    found->alarms.assign(view::kPointCount, nullptr);
    found->up = &up_family->Add({{"unit", unit}});
    found->last_cycle = &last_cycle_family->Add({{"unit", unit}});
    found->seconds = &seconds_family->Add(
        {{"unit", unit}}, Histogram::BucketBoundaries{0.25, 0.5, 1, 2, 5, 10, 30, 60});
  }
  return *found;
}

void MetricsSink::withdraw_values(UnitGauges& unit) {
  for (std::size_t i = 0; i < view::kPointCount; ++i) {
    if (unit.points[i] != nullptr) point_families[i]->Remove(unit.points[i]);
    if (unit.alarms[i] != nullptr) alarm_family->Remove(unit.alarms[i]);
    unit.points[i] = nullptr;
    unit.alarms[i] = nullptr;
  }
}

bool MetricsSink::cycle_completed(const CompletedCycle& cycle) {
  const std::optional<KV7120PD9HX2_Data_t> record = record_of(cycle.record);
  if (!record) return true;
  const std::lock_guard<std::mutex> lock(mutex);
  UnitGauges& unit = unit_gauges(cycle.unit);
  for (std::size_t i = 0; i < view::kPointCount; ++i) {
    const view::Point& point = view::kPoints[i];
    if (point.numeric) {
      if (unit.points[i] == nullptr)
        unit.points[i] = &point_families[i]->Add({{"unit", cycle.unit}});
      unit.points[i]->Set(view::point_value(point, *record).number);
    }
    if (point.alarm) {
      if (unit.alarms[i] == nullptr) {
        unit.alarms[i] = &alarm_family->Add({{"unit", cycle.unit}, {"alarm", point.key}});
      }
      unit.alarms[i]->Set(view::alarm_raised(point, *record) ? 1 : 0);
    }
  }
  unit.up->Set(1);
  unit.last_cycle->Set(std::chrono::duration<double>(cycle.time.time_since_epoch()).count());
  return true;
}

void MetricsSink::cycle_ended(const CycleEnd& end) {
  const std::lock_guard<std::mutex> lock(mutex);
  UnitGauges& unit = unit_gauges(end.unit);
  cycles_family->Add({{"unit", end.unit}, {"outcome", outcome_name(end.result)}}).Increment();
  if (end.result == CycleResult::completed) unit.seconds->Observe(end.seconds);
  add_delta(exchanges_family->Add({}), end.line.exchanges, counted.exchanges);
  for (const FailureReason& reason : kFailureReasons) {
    add_delta(failures_family->Add({{"reason", reason.reason}}), end.line.*reason.count,
              counted.*reason.count);
  }
  counted = end.line;
}

void MetricsSink::unit_availability(const std::string& unit_name, bool online) {
  const std::lock_guard<std::mutex> lock(mutex);
  UnitGauges& unit = unit_gauges(unit_name);
  unit.up->Set(online ? 1 : 0);
  if (!online) withdraw_values(unit);
}

}  // namespace kv::app

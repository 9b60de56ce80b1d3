#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench/quiet_host.h"

namespace kv::bench {

// kvhost's own work for one completed unit-cycle, the line and the device aside: the host
// services take the published record (and store it in the history when that is on), the
// poller copies the view text of code 801 and hands the cycle to each output, then the end of
// the cycle. The device's texts are fetched once beforehand; runs alternate two records of
// varied values, as from a working unit.
//
// The MQTT output publishes to the broker on 127.0.0.1 at the port in KV_BENCH_MQTT_PORT
// (scripts/bench starts one); without it, it has no connection and builds its messages only.
// The InfluxDB output hands its rounds to its writer, whose thread (not counted) finds no
// database and keeps the newest lines. The SNMP output hands each record to its subagent, whose
// thread (counted only in the figures of every thread) registers with the AgentX master at
// KV_BENCH_SNMP_AGENTX (scripts/bench starts one) and keeps its values and alarms; without it,
// it finds no master.
class UnitCycleOutputs {
 public:
  enum Output : unsigned {
    ndjson = 1u << 0,
    mqtt = 1u << 1,
    metrics = 1u << 2,
    history = 1u << 3,
    influx = 1u << 4,
    snmp = 1u << 5,
  };
  explicit UnitCycleOutputs(unsigned outputs);
  ~UnitCycleOutputs();
  UnitCycleOutputs(const UnitCycleOutputs&) = delete;
  UnitCycleOutputs& operator=(const UnitCycleOutputs&) = delete;

  void run();

  struct Parts;

 private:
  std::unique_ptr<Parts> parts;
  unsigned runs = 0;
};

// One case per set of outputs, for the tables of cases.
template <unsigned Outputs>
struct OutputsCase : UnitCycleOutputs {
  OutputsCase() : UnitCycleOutputs(Outputs) {}
};

using OutputsNone = OutputsCase<0>;
using OutputsNdjson = OutputsCase<UnitCycleOutputs::ndjson>;
using OutputsMqtt = OutputsCase<UnitCycleOutputs::mqtt>;
using OutputsMetrics = OutputsCase<UnitCycleOutputs::metrics>;
using OutputsHistory = OutputsCase<UnitCycleOutputs::history>;
using OutputsInflux = OutputsCase<UnitCycleOutputs::influx>;
using OutputsSnmp = OutputsCase<UnitCycleOutputs::snmp>;
using OutputsAll = OutputsCase<UnitCycleOutputs::ndjson | UnitCycleOutputs::mqtt |
                               UnitCycleOutputs::metrics | UnitCycleOutputs::history>;

}  // namespace kv::bench

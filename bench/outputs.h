#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench/quiet_host.h"

namespace kv::bench {

// kvhost's own work for one completed unit-cycle, the line and the device aside: the host
// services take the published record (and store it in the history when that is on), the
// poller copies the view text of code 801 and hands the cycle to each output, then the end of
// the cycle and of the round. The device's texts are fetched once beforehand; runs alternate
// two records of varied values, as from a working unit, whose alarms are the same (a site
// whose alarms hold still) unless the case has them change with every cycle.
//
// The MQTT output publishes to the broker on 127.0.0.1 at the port in KV_BENCH_MQTT_PORT
// (scripts/bench starts one); without it, it has no connection and builds its messages only.
// The InfluxDB output writes to the database at KV_BENCH_INFLUX_URL (scripts/bench starts
// Debian's influxd), and each run waits until its writer has posted the round, as at a site
// whose rounds come seconds apart: the writer's thread is counted in full (scripts/bench counts
// every thread). Without the variable the case cannot run.
// The SNMP output hands each record to its subagent, whose thread registers with the AgentX
// master at KV_BENCH_SNMP_AGENTX (scripts/bench starts one) and keeps its values and alarms;
// without it, it finds no master.
class UnitCycleOutputs {
 public:
  enum Output : unsigned {
    ndjson = 1u << 0,
    mqtt = 1u << 1,
    metrics = 1u << 2,
    history = 1u << 3,
    influx = 1u << 4,
    flapping_alarms = 1u << 5,  // the two records differ in their alarms
    snmp = 1u << 6,
    three_units = 1u << 7,  // a run is a round of three units (its InfluxDB body gzipped)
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
using OutputsInfluxThreeUnits =
    OutputsCase<UnitCycleOutputs::influx | UnitCycleOutputs::three_units>;
// A service's outputs (its standard output is --format none).
constexpr unsigned kServiceOutputs = UnitCycleOutputs::mqtt | UnitCycleOutputs::metrics |
                                     UnitCycleOutputs::history | UnitCycleOutputs::influx;
using OutputsAll = OutputsCase<kServiceOutputs>;
using OutputsAllFlapping = OutputsCase<kServiceOutputs | UnitCycleOutputs::flapping_alarms>;
using OutputsSnmp = OutputsCase<UnitCycleOutputs::snmp>;

}  // namespace kv::bench

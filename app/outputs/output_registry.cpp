#include "app/outputs/output_registry.h"

namespace kv::app {

// Each output in a file of its own (app/outputs/NAME_output.cpp).
std::unique_ptr<Output> display_output();
std::unique_ptr<Output> mqtt_output();
std::unique_ptr<Output> metrics_output();
std::unique_ptr<Output> influx_output();
std::unique_ptr<Output> snmp_output();
std::unique_ptr<Output> web_output();
std::unique_ptr<Output> history_output();

namespace {

using MakeOutput = std::unique_ptr<Output> (*)();

constexpr MakeOutput kOutputs[] = {
    display_output,  // standard output: the view, one JSON object per cycle, line protocol
    mqtt_output,     // MQTT, with Home Assistant's discovery
    metrics_output,  // Prometheus metrics on /metrics
    influx_output,   // InfluxDB's write API
    snmp_output,     // an AgentX subagent of the system's snmpd
    web_output,      // the site's web pages
    history_output,  // the units' records, their retention and --resume
};

}  // namespace

std::vector<std::unique_ptr<Output>> registered_outputs() {
  std::vector<std::unique_ptr<Output>> outputs;
  for (const MakeOutput make : kOutputs) outputs.push_back(make());
  return outputs;
}

}  // namespace kv::app

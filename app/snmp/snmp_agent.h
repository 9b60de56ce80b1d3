#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/base/log.h"
#include "app/base/unit_command.h"
#include "app/sinks/cycle_sink.h"
#include "app/snmp/mib_layout.h"

namespace kv::app {

// What the subagent runs with, checked once (snmp_settings()).
struct SnmpSettings {
  std::string agentx;  // the master's AgentX socket as net-snmp names it: unix:PATH, tcp:HOST:PORT
  Oid arc;             // of kvhost's MIB
  bool writable = false;  // the set points and on/off take SETs
  std::string site;       // the site's name (site_setting.h), on the chassis rows and notifications
  long update_rate_ms = 0;  // the round interval
  // How long a SET waits for the unit's answer before it fails; the master is told to wait a
  // little longer for the subagent.
  std::chrono::seconds set_bound{6};
  SetPointLimits limits;  // what a SET of a set point may write, as every origin
};

// kvhost as an AgentX subagent of the system's SNMP agent (net-snmp's agent library): the units
// in ENTITY-MIB and ENTITY-SENSOR-MIB and in kvhost's own MIB (mib_layout.h), their alarms and
// availability as notifications, and, where the settings allow, SETs of the set points and
// on/off through the poller's command entry, answered once the unit has answered.
//
// net-snmp's agent is not thread-safe: one thread of the sink's own owns it ("kvhost-snmp") and
// does all of it, the master's requests, the notifications and the reconnections (every
// kPingSeconds, when the master has gone or was not there yet). The poller only hands it a copy
// of each completed record and each change of availability under a lock and wakes it; the
// command answers come the same way from the poller's thread. So a master that is slow, gone
// or never there costs the poller a copy and a write, and the stop waits for the thread only
// until the stop's deadline (a connection that hangs is left to the end of the process).
class SnmpAgent : public CycleSink {
 public:
  static constexpr int kPingSeconds = 2;

  SnmpAgent(SnmpSettings settings, const std::vector<std::pair<std::string, int>>& units,
            CommandEntry* commands, const Log& log);
  ~SnmpAgent() override;
  SnmpAgent(const SnmpAgent&) = delete;
  SnmpAgent& operator=(const SnmpAgent&) = delete;

  // The unit's alarms raised before this run and since when (UTC seconds, by point key), as a
  // history's alarm log has them: not notified again. Before the first cycle.
  void seed_alarms(const std::string& unit, const std::map<std::string, std::int64_t>& raised);

  // Whether the master has the subagent's registrations now.
  bool registered() const;

  bool cycle_completed(const CompletedCycle& cycle) override;
  void unit_availability(const std::string& unit, bool online) override;
  void finish_by(std::chrono::steady_clock::time_point deadline) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared;
  std::thread thread;
  bool finished = false;
};

}  // namespace kv::app

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/log.h"
#include "app/base/unit_command.h"
#include "app/settings/settings.h"
#include "app/settings/units.h"
#include "app/snmp/snmp_agent.h"

namespace kv::app {

// The SNMP output's keys as the settings file and the flags give them: `snmp-agentx ADDRESS`
// (the master's AgentX socket), `snmp-enterprise-oid` (the arc of kvhost's MIB) and
// `snmp-writable` (SETs of the set points and on/off). The registry's row is
// app/outputs/snmp_output.cpp.
struct SnmpKeys {
  std::string agentx;  // unix:PATH or tcp:HOST:PORT; empty: no SNMP
  // The arc of kvhost's MIB, provisional until one is registered: 32473 is the enterprise
  // number that IANA keeps for documentation (RFC 5612), where no registered MIB collides.
  std::string enterprise_oid = "1.3.6.1.4.1.32473.7120";
  bool writable = false;
};

// Every fault of those keys, one line each as setting_error takes them ("{snmp-agentx} must
// be ..."); none when they ask for no SNMP.
std::vector<std::string> snmp_problems(const SnmpKeys& keys);
// The subagent's settings for the site's rounds and line; nothing without snmp-agentx. Throws
// SetupError with the first fault.
std::optional<SnmpSettings> snmp_settings(const SnmpKeys& keys, const Settings& site);
// What `kvhost check` says of it: "snmp: AgentX master unix:/var/agentx/master, ...".
std::string snmp_line(const SnmpKeys& keys);
// The subagent for the site's units.
std::unique_ptr<SnmpAgent> make_snmp_agent(const SnmpSettings& settings,
                                           const std::vector<UnitChoice>& units,
                                           CommandEntry* commands, const Log& log);

}  // namespace kv::app

/*
 * Turns the SNMP output's text keys into what the subagent runs with, and describes or builds that
 * subagent. agentx_address alone judges and rewrites the master's address, so the check, the
 * settings and the printed line agree on it. snmp_settings has to run snmp_problems first, because
 * it then takes the parsed address and OID without testing them again.
 */
#include "app/snmp/snmp_keys.h"

#include <algorithm>
#include <cmath>

#include "app/base/net_address.h"
#include "app/base/setup_error.h"
#include "app/settings/setting_error.h"

namespace kv::app {
namespace {

constexpr const char* kUnixPrefix = "unix:";
constexpr const char* kTcpPrefix = "tcp:";
// What a Unix socket's address holds, with its final zero.
constexpr std::size_t kMostSocketPath = 107;

bool starts_with(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The master's address as net-snmp takes it: unix:PATH (or PATH alone), tcp:HOST:PORT
// (tcp6:[ADDRESS]:PORT for IPv6); nothing for any other text.
std::optional<std::string> agentx_address(const std::string& text) {
  // The 5 is the length of the unix: prefix and must change with it. A relative path such as
  // unix:run/master fails the next test and is then refused for lacking tcp:.
  const std::string path = starts_with(text, kUnixPrefix) ? text.substr(5) : text;
  if (!path.empty() && path[0] == '/') {
    if (path.size() > kMostSocketPath) return std::nullopt;
    return kUnixPrefix + path;
  }
  if (!starts_with(text, kTcpPrefix)) return std::nullopt;
  const std::optional<HostPort> peer = parse_host_port(text.substr(4));
  if (!peer || peer->host.empty()) return std::nullopt;
  // A colon inside the host means an IPv6 address, which needs brackets to keep its colons apart
  // from the port: host ::1 with port 705 gives tcp6:[::1]:705.
  if (peer->host.find(':') != std::string::npos) {
    return "tcp6:[" + peer->host + "]:" + std::to_string(peer->port);
  }
  return kTcpPrefix + peer->host + ":" + std::to_string(peer->port);
}

// Whether one of two OIDs lies within the other (or they are the same).
bool overlap(const Oid& a, const Oid& b) {
  const std::size_t shorter = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<long>(shorter), b.begin());
}

}  // namespace

std::vector<std::string> snmp_problems(const SnmpKeys& s) {
  std::vector<std::string> found;
  const auto bad = [&](const std::string& text) { found.push_back(text); };
  if (s.agentx.empty()) {
    // The OID has a default, so only a value that differs from it counts as given.
    if (s.writable || s.enterprise_oid != SnmpKeys().enterprise_oid) {
      bad("{snmp-writable} and {snmp-enterprise-oid} need {snmp-agentx}");
    }
    return found;
  }
  if (!agentx_address(s.agentx)) {
    bad("{snmp-agentx} must be unix:PATH (an absolute path) or tcp:HOST:PORT, e.g. "
        "unix:/var/agentx/master");
  }
  const std::optional<Oid> arc = parse_oid(s.enterprise_oid);
  if (!arc) {
    bad("{snmp-enterprise-oid} must be an object identifier in dots, e.g. " +
        SnmpKeys().enterprise_oid);
  } else if (overlap(*arc, kEntPhysicalTable) || overlap(*arc, kEntLastChangeTime) ||
             overlap(*arc, kEntPhySensorTable)) {
    bad("{snmp-enterprise-oid} must lie outside ENTITY-MIB and ENTITY-SENSOR-MIB, which kvhost "
        "answers too");
  }
  return found;
}

std::optional<SnmpSettings> snmp_settings(const SnmpKeys& keys, const Settings& settings) {
  const std::vector<std::string> problems = snmp_problems(keys);
  if (!problems.empty()) throw SetupError(setting_error(settings, problems.front()));
  // Tested after the problems, so that writable without an address throws instead of quietly
  // meaning no SNMP.
  if (keys.agentx.empty()) return std::nullopt;
  SnmpSettings snmp;
  snmp.agentx = *agentx_address(keys.agentx);
  snmp.arc = *parse_oid(keys.enterprise_oid);
  snmp.writable = keys.writable;
  snmp.update_rate_ms = std::lround(settings.interval * 1000);
  // A command waits for the exchange under way, then for its own write's echo, each with its
  // retries; a second or two more for the poller's turn.
  const long attempts_ms = static_cast<long>(settings.timeout_ms) * (1 + settings.retries);
  // In whole seconds: 1000 ms with 2 retries makes 3000 ms, so 6 + 2 = 8 s. With 300 ms and no
  // retries the division gives 0, and the sum of 2 is lifted to 3.
  snmp.set_bound = std::chrono::seconds(std::clamp(2 * attempts_ms / 1000 + 2, 3L, 60L));
  return snmp;
}

std::string snmp_line(const SnmpKeys& keys) {
  const std::optional<std::string> master = agentx_address(keys.agentx);
  // An address that cannot be read gives the same text as none; the OID is printed as written.
  if (keys.agentx.empty() || !master) return "snmp: none";
  return "snmp: AgentX subagent of the master at " + *master + ", kvhost's MIB under " +
         keys.enterprise_oid + ", " +
         (keys.writable ? "the set points and on/off writable" : "read-only");
}

std::unique_ptr<SnmpAgent> make_snmp_agent(const SnmpSettings& settings,
                                           const std::vector<UnitChoice>& units,
                                           CommandEntry* commands, const Log& log) {
  std::vector<std::pair<std::string, int>> names;
  for (const UnitChoice& unit : units) names.emplace_back(unit.name, unit.slave);
  return std::make_unique<SnmpAgent>(settings, names, commands, log);
}

}  // namespace kv::app

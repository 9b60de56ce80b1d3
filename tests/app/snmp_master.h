#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"

namespace kv::test {

// Debian's snmpd as the AgentX master, on a free loopback UDP port, with a configuration of the
// test's own in a folder of its own: AgentX over a Unix socket there, the community "public"
// to read and "private" to write, an SNMPv3 user with authentication and privacy, and
// notifications sent on to `trap_port` when given. No MIB modules are read: every OID is a
// number.
class SnmpMaster {
 public:
  static bool available();
  static constexpr const char* kUser = "kvadmin";
  static constexpr const char* kAuthPass = "auth-pass-phrase";
  static constexpr const char* kPrivPass = "priv-pass-phrase";

  explicit SnmpMaster(int trap_port = 0);
  ~SnmpMaster();
  SnmpMaster(const SnmpMaster&) = delete;
  SnmpMaster& operator=(const SnmpMaster&) = delete;

  void start();  // again, on the same port and socket; waits until it answers
  void stop();
  bool running() const { return process != nullptr; }

  std::string agentx() const { return "unix:" + folder / "agentx.sock"; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }

  // snmpget, snmpwalk, snmpset, ... (`tool`) against it with SNMPv2c and `community`, `options`
  // before the agent's address and `arguments` after it; numeric OIDs out.
  ProcessResult tool(const std::string& tool, const std::vector<std::string>& arguments,
                     const std::string& community = "public",
                     const std::vector<std::string>& options = {}) const;
  // The options of a manager that loaded KVHOST-MIB: names in and out. Empty when the SMIv2
  // base modules it imports are missing (Debian ships them with erlang-snmp).
  static std::vector<std::string> by_name();
  // The same through the SNMPv3 user, authPriv (SHA and AES).
  ProcessResult tool_v3(const std::string& tool, const std::vector<std::string>& arguments) const;

  // The value snmpget gives for `oid` ("INTEGER: 235") once it is `wanted` (or any value, when
  // `wanted` is empty), asked again every 50 ms for at most `within`; else the last it gave,
  // or nothing.
  std::optional<std::string> value_of(const std::string& oid, std::chrono::milliseconds within,
                                      const std::string& wanted = "") const;

  TemporaryFolder folder{"kvhost-snmpd"};
  int port = 0;

 private:
  std::unique_ptr<Process> process;
};

// Debian's snmptrapd on a free loopback UDP port, logging each notification it takes as one
// line of numeric OIDs on its standard output.
class TrapReceiver {
 public:
  TrapReceiver();
  ~TrapReceiver();
  TrapReceiver(const TrapReceiver&) = delete;
  TrapReceiver& operator=(const TrapReceiver&) = delete;

  // The next notification that holds every one of `texts`, waited for at most `within`;
  // nothing when none comes. Notifications without them are passed over.
  std::optional<std::string> wait_for(const std::vector<std::string>& texts,
                                      std::chrono::milliseconds within);

  TemporaryFolder folder{"kvhost-snmptrapd"};
  int port = 0;

 private:
  std::unique_ptr<Process> process;
};

// A UDP port on 127.0.0.1 that nothing holds now.
int free_udp_port();

}  // namespace kv::test

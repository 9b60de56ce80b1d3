// kvhost as an AgentX subagent of Debian's snmpd, on loopback with a configuration of the
// test's own: the simulated units read with snmpwalk and snmpget (SNMPv2c and SNMPv3 authPriv
// through the master), as ENTITY-SENSOR-MIB and ENTITY-MIB rows and by the names of
// KVHOST-MIB; the notifications snmptrapd takes; snmpd restarted and stalled under a running
// kvhost; SETs of the set points and on/off, refused unless the settings allow them, and then
// answered once the unit has echoed the command.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/snmp/snmp_agent.h"
#include "record/record.h"
#include "tests/app/app_fixture.h"
#include "tests/app/snmp_master.h"
#include "tests/support/host/loopback.h"
#include "tests/support/host/process.h"
#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kRegistered = 30s;  // the first cycle and the registration, under an emulator too
constexpr auto kNotified = 5s;     // "within a few seconds"
constexpr auto kStopBound = 3s;    // a stop takes well under a second

// entPhySensorTable's columns (RFC 3433) and entPhysicalTable's (RFC 4133), and the indexes of
// kvhost's rows: the chassis of the site's first unit at 1000, its sensors from 1001 in the
// order of the point list (indoor temperature, indoor humidity, ...), the second unit's at 2000.
const std::string kSensor = "1.3.6.1.2.1.99.1.1.1.";
const std::string kPhysical = "1.3.6.1.2.1.47.1.1.1.1.";
const std::string kArc = "1.3.6.1.4.1.32473.7120";

#define SKIP_UNLESS_SNMPD()     \
  if (!SnmpMaster::available()) \
  GTEST_SKIP() << "snmpd, snmptrapd or snmp is missing; scripts/deps.sh installs them"

// The line of a walk or a get for `oid`: ".OID = VALUE" without the OID.
std::string value_in(const std::string& output, const std::string& oid) {
  const std::string prefix = "." + oid + " = ";
  for (const std::string& line : lines_of(output)) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return "(none)";
}

std::vector<std::string> write_coil(const std::string& port, int coil) {
  return kvhost(
      {"write", "coil", std::to_string(coil), "1", "--port", port, "--timeout-ms", "3000"});
}

// kvhost polling as the service does, its site named as the service hands it over.
std::vector<std::string> poll_site(const std::string& site,
                                   const std::vector<std::string>& options) {
  std::vector<std::string> argv{"/usr/bin/env", "KVHOST_SITE=" + site};
  const std::vector<std::string> poll = with_plugin(options);
  argv.insert(argv.end(), poll.begin(), poll.end());
  return argv;
}

// The site of two units, the second silent, read with the tools a manager has.
TEST(Snmp, AWalkShowsTheUnitsAsSensorsAndInKvhostsMibAndTheAlarmsArriveAsNotifications) {
  SKIP_UNLESS_SNMPD();
  TrapReceiver traps;
  SnmpMaster master(traps.port);
  SimulatorProcess simulator;  // slave 1 only: slave 2 never answers
  ASSERT_FALSE(simulator.port.empty());
  // An alarm raised at the simulator beside its clogged filter: the drain pan is full.
  ASSERT_EQ(run(write_coil(simulator.port, 21)).status, 0);

  Process poll(poll_site("site1", {"poll", "--port", simulator.port, "--slave", "1,2",
                                   "--timeout-ms", "100", "--retries", "0", "--interval", "0.3",
                                   "--format", "none", "--snmp-agentx", master.agentx()}));
  ASSERT_EQ(master.value_of(kSensor + "4.1001", kRegistered, "INTEGER: 235"), "INTEGER: 235")
      << poll.wait(5s).err;

  // Each alarm of the first record is told, the one raised at the simulator among them.
  const std::optional<std::string> raised =
      traps.wait_for({".1.3.6.1.6.3.1.1.4.1.0 = OID: ." + kArc + ".0.1",
                      "." + kArc + ".1.5.2.0 = STRING: \"drain_pan_full_alarm\""},
                     kNotified);
  ASSERT_TRUE(raised) << "no kvhostAlarmRaised for the drain pan";
  EXPECT_NE(raised->find("." + kArc + ".1.1.0 = STRING: \"site1\""), std::string::npos) << *raised;
  EXPECT_NE(raised->find("." + kArc + ".1.5.1.0 = STRING: \"slave-1\""), std::string::npos);
  EXPECT_NE(raised->find("." + kArc + ".1.5.3.0 = STRING: \"drain pan full alarm\""),
            std::string::npos);
  // The silent unit goes offline after three failed rounds.
  EXPECT_TRUE(traps.wait_for({"OID: ." + kArc + ".0.3", "STRING: \"slave-2\""}, 10s))
      << "no kvhostUnitOffline for slave-2";

  const ProcessResult sensors = master.tool("snmpwalk", {"1.3.6.1.2.1.99.1.1"});
  ASSERT_EQ(sensors.status, 0) << sensors.err;
  struct Expected {
    const char* column_and_index;
    const char* value;
  };
  for (const Expected& expected : std::vector<Expected>{
           {"1.1001", "INTEGER: 8"},  // indoor temperature: celsius
           {"2.1001", "INTEGER: 9"},  // units
           {"3.1001", "INTEGER: 1"},  // tenths
           {"4.1001", "INTEGER: 235"},
           {"5.1001", "INTEGER: 1"},  // ok
           {"6.1001", "STRING: \"degrees Celsius\""},
           {"8.1001", "INTEGER: 300"},  // the round interval, in milliseconds
           {"1.1002", "INTEGER: 9"},    // indoor humidity: percentRH
           {"4.1002", "INTEGER: 500"},
           {"6.1002", "STRING: \"percent RH\""},
           {"4.1003", "INTEGER: 315"},  // outdoor temperature, 31.5 °C
           {"1.1023", "INTEGER: 5"},    // motor current: amperes
           {"4.1023", "INTEGER: 85"},   // 8.5 A
           {"1.1022", "INTEGER: 7"},    // frequency: hertz
           {"4.1022", "INTEGER: 450"},
           {"1.1010", "INTEGER: 1"},  // EEV 1 opening: other, a percentage of no humidity
           {"6.1010", "STRING: \"percent\""},
           {"5.2001", "INTEGER: 2"},  // the silent unit's: unavailable
       }) {
    EXPECT_EQ(value_in(sensors.out, kSensor + expected.column_and_index), expected.value)
        << expected.column_and_index;
  }
  EXPECT_EQ(value_in(sensors.out, kSensor + "1.1028"), "(none)") << "27 measurements a unit";

  const ProcessResult physical = master.tool("snmpwalk", {"1.3.6.1.2.1.47.1.1.1"});
  ASSERT_EQ(physical.status, 0) << physical.err;
  for (const Expected& expected : std::vector<Expected>{
           {"7.1000", "STRING: \"site1 slave-1\""},
           {"7.1001", "STRING: \"slave-1 indoor temperature\""},
           {"7.2000", "STRING: \"site1 slave-2\""},
           {"5.1000", "INTEGER: 3"},  // chassis
           {"5.1001", "INTEGER: 8"},  // sensor
           {"4.1000", "INTEGER: 0"},
           {"4.1001", "INTEGER: 1000"},  // in its unit's chassis
           {"6.1002", "INTEGER: 2"},
           {"13.1000", "STRING: \"kv7120pd9hx2\""},
           {"16.1000", "INTEGER: 1"},  // a field-replaceable unit
           {"16.1001", "INTEGER: 2"},
       }) {
    EXPECT_EQ(value_in(physical.out, kPhysical + expected.column_and_index), expected.value)
        << expected.column_and_index;
  }

  // SNMPv3, authenticated and encrypted, through the master.
  const ProcessResult secured = master.tool_v3("snmpget", {kSensor + "4.1001"});
  EXPECT_EQ(value_in(secured.out, kSensor + "4.1001"), "INTEGER: 235") << secured.err;
  EXPECT_NE(master.tool_v3("snmpget", {"-A", "wrong-pass-phrase", kSensor + "4.1001"}).status, 0);

  if (SnmpMaster::by_name().empty()) {
    GTEST_SKIP() << "the SMIv2 base modules are missing (erlang-snmp; scripts/deps.sh)";
  }
  // As a manager with KVHOST-MIB sees it.
  const ProcessResult named =
      master.tool("snmpget",
                  {"kvhostTemperatureSetPoint.1", "kvhostIndoorHumidity.1", "kvhostUnitName.2",
                   "kvhostUnitAnswering.1", "kvhostUnitAnswering.2", "kvhostSite.0",
                   "kvhostUnitOnOff.1", "kvhostRunIndication.1"},
                  "public", SnmpMaster::by_name());
  EXPECT_EQ(named.out,
            "kvhostTemperatureSetPoint.1 = INTEGER: 23.0 degrees Celsius\n"
            "kvhostIndoorHumidity.1 = INTEGER: 50.0 percent RH\n"
            "kvhostUnitName.2 = STRING: slave-2\n"
            "kvhostUnitAnswering.1 = INTEGER: true(1)\n"
            "kvhostUnitAnswering.2 = INTEGER: false(2)\n"
            "kvhostSite.0 = STRING: site1\n"
            "kvhostUnitOnOff.1 = STRING: on\n"
            "kvhostRunIndication.1 = STRING: on\n")
      << named.err;
  const ProcessResult alarms =
      master.tool("snmpwalk", {"kvhostAlarmKey"}, "public", SnmpMaster::by_name());
  EXPECT_EQ(alarms.out,
            "kvhostAlarmKey.1.34 = STRING: filter_clogged\n"
            "kvhostAlarmKey.1.38 = STRING: drain_pan_full_alarm\n")
      << alarms.err;
  // Read-only unless the settings say otherwise.
  const ProcessResult set = master.tool("snmpset", {"kvhostTemperatureSetPoint.1", "i", "245"},
                                        "private", SnmpMaster::by_name());
  EXPECT_NE(set.status, 0);
  EXPECT_NE(set.err.find("notWritable"), std::string::npos) << set.out << set.err;

  poll.send_signal(SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  EXPECT_EQ(poll.wait(20s).status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, kStopBound);
}

// A record that raises dozens of alarms at once: each is told, and the alarm table agrees.
TEST(Snmp, ABurstOfNotificationsLeavesTheSubagentAnswering) {
  SKIP_UNLESS_SNMPD();
  TrapReceiver traps;
  SnmpMaster master(traps.port);
  SimulatorProcess simulator;
  ASSERT_FALSE(simulator.port.empty());
  // Coils 0 to 47 set at the simulator: the alarms among them raised.
  std::vector<std::string> raise{"write", "coils", "0", "--port", simulator.port};
  raise.insert(raise.begin() + 3, 48, "1");
  ASSERT_EQ(run(kvhost(raise)).status, 0);
  Process poll(with_plugin({"poll", "--port", simulator.port, "--timeout-ms", "300", "--interval",
                            "0.3", "--format", "none", "--snmp-agentx", master.agentx()}));
  ASSERT_EQ(master.value_of(kSensor + "4.1001", kRegistered, "INTEGER: 235"), "INTEGER: 235")
      << poll.wait(5s).err;
  // Dozens of them (the clogged filter and what the coils raise): every one is told.
  std::size_t told = 0;
  while (told < 200 && traps.wait_for({"OID: ." + kArc + ".0.1"}, 2s)) ++told;
  EXPECT_GE(told, 30u);
  EXPECT_EQ(master.value_of(kSensor + "4.1002", 5s), "INTEGER: 500");
  const ProcessResult alarms = master.tool("snmpwalk", {kArc + ".1.4.1.3"});
  EXPECT_EQ(lines_of(alarms.out).size(), told) << alarms.out;
  poll.send_signal(SIGTERM);
  EXPECT_EQ(poll.wait(20s).status, 0);
}

// Records whose alarms flap, handed over faster than the subagent takes them: hundreds of
// notifications due at once. Sent in one go they filled the socket both ways, the master and
// the subagent each waiting for the other to read; a few at a time, the master's answers read
// between them, the subagent goes on answering.
TEST(Snmp, HundredsOfNotificationsDueAtOnceStallNeitherTheSubagentNorTheMaster) {
  SKIP_UNLESS_SNMPD();
  SnmpMaster master;
  app::SnmpSettings settings;
  settings.agentx = master.agentx();
  settings.arc = {1, 3, 6, 1, 4, 1, 32473, 7120};
  settings.site = "site1";
  app::SnmpAgent agent(settings, {{"crac-1", 1}}, nullptr, app::Log());
  for (int wait = 0; wait < 1000 && !agent.registered(); ++wait) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(agent.registered());
  // A record of zeros and one of ones differ in most of their alarms.
  std::vector<unsigned char> zeros(sizeof(KV7120PD9HX2_Data_t), 0);
  std::vector<unsigned char> ones = zeros;
  std::fill(ones.begin() + 4, ones.end() - 7, 1);
  const std::string view = "{}";
  for (int cycle = 0; cycle < 300; ++cycle) {
    const auto now = std::chrono::system_clock::now();
    agent.cycle_completed({"crac-1", 1, now, now, cycle % 2 == 0 ? ones : zeros, view});
  }
  EXPECT_TRUE(master.value_of(kArc + ".1.2.1.2.1", 10s)) << "the subagent stalled";
  agent.finish_by(std::chrono::steady_clock::now() + 2s);
}

// snmpd stops and comes back while kvhost polls: the cycles go on meanwhile, and kvhost
// registers again by itself.
TEST(Snmp, TheMasterRestartedUnderARunningKvhostTakesItsRegistrationsAgain) {
  SKIP_UNLESS_SNMPD();
  SnmpMaster master;
  SimulatorProcess simulator;
  ASSERT_FALSE(simulator.port.empty());
  Process poll(with_plugin({"poll", "--port", simulator.port, "--timeout-ms", "300", "--interval",
                            "0.2", "--format", "ndjson", "--snmp-agentx", master.agentx()}));
  ASSERT_EQ(master.value_of(kSensor + "4.1001", kRegistered, "INTEGER: 235"), "INTEGER: 235")
      << poll.wait(5s).err;

  master.stop();
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_TRUE(poll.read_line(10s)) << "cycle " << cycle << " without the master";
  }
  master.start();
  EXPECT_EQ(master.value_of(kSensor + "4.1001", 15s, "INTEGER: 235"), "INTEGER: 235")
      << "not registered again";
  ASSERT_TRUE(poll.read_line(10s));

  poll.send_signal(SIGTERM);
  const ProcessResult ended = poll.wait(20s);
  EXPECT_EQ(ended.status, 0);
  const std::string said = as_kvhost_lines(ended.err);
  EXPECT_NE(said.find("kvhost: snmp: the AgentX master at " + master.agentx() +
                      " is gone; registering again once it is back (tried every 2 s)"),
            std::string::npos)
      << said;
  std::size_t registrations = 0;
  for (const std::string& line : lines_of(said)) {
    registrations +=
        line == "kvhost: snmp: registered with the AgentX master at " + master.agentx();
  }
  EXPECT_EQ(registrations, 2u) << said;
}

// A master that is not there, or one that takes the connection and never answers: polling
// goes on as without SNMP, and the stop is as prompt.
TEST(Snmp, AnAbsentOrStalledMasterDelaysNeitherPollingNorTheStop) {
  SKIP_UNLESS_SNMPD();
  SimulatorProcess simulator;
  ASSERT_FALSE(simulator.port.empty());
  TemporaryFolder folder;
  const std::string absent = "unix:" + folder / "agentx.sock";
  const ProcessResult without =
      run(with_plugin({"poll", "--port", simulator.port, "--timeout-ms", "300", "--cycles", "3",
                       "--interval", "0", "--format", "none", "--snmp-agentx", absent}));
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_NE(as_kvhost_lines(without.err)
                .find("kvhost: snmp: no AgentX master at " + absent +
                      " yet; registering once it is there (tried every 2 s)"),
            std::string::npos)
      << without.err;

  int port = 0;
  const int stalled = loopback_listener(8, port);  // takes connections, never reads them
  ASSERT_GE(stalled, 0);
  Process poll(with_plugin({"poll", "--port", simulator.port, "--timeout-ms", "300", "--interval",
                            "0.2", "--format", "ndjson", "--snmp-agentx",
                            "tcp:127.0.0.1:" + std::to_string(port)}));
  for (int cycle = 0; cycle < 5; ++cycle) {
    ASSERT_TRUE(poll.read_line(10s)) << "cycle " << cycle << " with a stalled master";
  }
  poll.send_signal(SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  EXPECT_EQ(poll.wait(20s).status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, kStopBound);
  close(stalled);
}

// With snmp-writable the set points and on/off take SETs: each goes to the unit as a command,
// and the SET answers only once the unit has answered it: an echo of another value fails it.
TEST(Snmp, AWritableSetPointTakesASetOnlyOnceTheUnitHasEchoedIt) {
  SKIP_UNLESS_SNMPD();
  if (SnmpMaster::by_name().empty()) {
    GTEST_SKIP() << "the SMIv2 base modules are missing (erlang-snmp; scripts/deps.sh)";
  }
  SnmpMaster master;
  // The first write is answered with another value than was written.
  SimulatorProcess simulator({"--wrong-echo", "1", "--fault-limit", "1"});
  ASSERT_FALSE(simulator.port.empty());
  Process poll(
      with_plugin({"poll", "--port", simulator.port, "--timeout-ms", "300", "--interval", "0.3",
                   "--format", "none", "--snmp-agentx", master.agentx(), "--snmp-writable"}));
  ASSERT_EQ(master.value_of(kSensor + "4.1001", kRegistered, "INTEGER: 235"), "INTEGER: 235")
      << poll.wait(5s).err;
  const auto set = [&](const std::vector<std::string>& what) {
    std::vector<std::string> options = SnmpMaster::by_name();
    options.insert(options.end(), {"-t", "10"});  // the unit's answer is waited for
    return master.tool("snmpset", what, "private", options);
  };

  const ProcessResult unconfirmed = set({"kvhostTemperatureSetPoint.1", "i", "245"});
  EXPECT_NE(unconfirmed.status, 0);
  EXPECT_NE(unconfirmed.err.find("commitFailed"), std::string::npos) << unconfirmed.err;

  const ProcessResult confirmed = set({"kvhostTemperatureSetPoint.1", "i", "245"});
  EXPECT_EQ(confirmed.status, 0) << confirmed.err;
  EXPECT_EQ(confirmed.out, "kvhostTemperatureSetPoint.1 = INTEGER: 24.5 degrees Celsius\n");

  struct Refused {
    std::vector<std::string> set;
    const char* reason;
  };
  for (const Refused& refused : std::vector<Refused>{
           {{"kvhostHumiditySetPoint.1", "i", "1001"}, "wrongValue"},  // above 100.0 %
           {{"kvhostUnitOnOff.1", "s", "standby"}, "wrongValue"},
           {{"kvhostIndoorTemperature.1", "i", "200"}, "notWritable"},    // a measurement
           {{"kvhostTemperatureSetPoint.3", "i", "240"}, "notWritable"},  // no third unit
       }) {
    const ProcessResult answer = set(refused.set);
    EXPECT_NE(answer.status, 0) << refused.set[0];
    EXPECT_NE(answer.err.find(refused.reason), std::string::npos) << answer.err;
  }

  // A text for a number, which a manager with the MIB would not even send.
  std::vector<std::string> translate{"/usr/bin/env", "MIBS=", "/usr/bin/snmptranslate"};
  const std::vector<std::string> named = SnmpMaster::by_name();
  translate.insert(translate.end(), named.begin(), named.end());
  translate.insert(translate.end(), {"-On", "KVHOST-MIB::kvhostHumiditySetPoint"});
  const ProcessResult humidity = run(translate);
  ASSERT_EQ(humidity.status, 0) << humidity.err;
  const ProcessResult text =
      master.tool("snmpset", {humidity.out.substr(0, humidity.out.find('\n')) + ".1", "s", "50"},
                  "private", {"-t", "10"});
  EXPECT_NE(text.err.find("wrongType"), std::string::npos) << text.out << text.err;

  const ProcessResult off = set({"kvhostUnitOnOff.1", "s", "off"});
  EXPECT_EQ(off.status, 0) << off.err;
  // The next cycles show what the unit took: the set point, and the run indication of a unit
  // switched off.
  const auto until = std::chrono::steady_clock::now() + 10s;
  std::string seen;
  while (std::chrono::steady_clock::now() < until) {
    seen = master
               .tool("snmpget", {"kvhostTemperatureSetPoint.1", "kvhostRunIndication.1"}, "public",
                     SnmpMaster::by_name())
               .out;
    if (seen ==
        "kvhostTemperatureSetPoint.1 = INTEGER: 24.5 degrees Celsius\n"
        "kvhostRunIndication.1 = STRING: off\n") {
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(seen,
            "kvhostTemperatureSetPoint.1 = INTEGER: 24.5 degrees Celsius\n"
            "kvhostRunIndication.1 = STRING: off\n");

  poll.send_signal(SIGTERM);
  const ProcessResult ended = poll.wait(20s);
  EXPECT_EQ(ended.status, 0);
  const std::string said = as_kvhost_lines(ended.err);
  EXPECT_NE(said.find("command 310 over SNMP: not confirmed (temperature 24.5)"), std::string::npos)
      << said;
  EXPECT_NE(said.find("command 310 over SNMP: confirmed (temperature 24.5)"), std::string::npos);
  EXPECT_NE(said.find("command 102 over SNMP: confirmed (off)"), std::string::npos);
}

}  // namespace
}  // namespace kv::test

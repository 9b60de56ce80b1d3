/*
 * Runs net-snmp's programs as child processes for the tests: snmpd as AgentX master, the
 * command-line tools that query it, and snmptrapd, which prints the notifications it receives. The
 * master's constructor writes the configuration into its folder and calls start(), which waits for
 * the daemon to answer; the tools then make single requests to its address. stop() and start() can
 * alternate on the same folder and port, with `process` null in between. A TrapReceiver has to
 * exist before the master that reports to it, whose constructor takes the port, and wait_for()
 * reads its output line by line.
 */
#include "tests/app/snmp_master.h"

#include <arpa/inet.h>
#include <glob.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSnmpd = "/usr/sbin/snmpd";
constexpr const char* kSnmptrapd = "/usr/sbin/snmptrapd";

// A net-snmp program with no MIB modules to read, its configuration in `folder` and its
// persistent files in a folder of their own there (snmpd writes its state as snmpd.conf).
std::vector<std::string> net_snmp(const std::string& folder, std::vector<std::string> argv) {
  // Going through env sets the variables for the child alone. env then replaces itself with the
  // program, so signals sent to the process reach the daemon.
  std::vector<std::string> command{"/usr/bin/env",
                                   "MIBS=", "SNMP_PERSISTENT_DIR=" + folder + "/persistent",
                                   "SNMPCONFPATH=" + folder};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

}  // namespace

// Binds to port 0, for which the kernel picks a free port, and reads the choice back with
// getsockname. The socket is closed again so that a daemon can bind the port; a result of 0 means
// that a step failed.
int free_udp_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Tool options for printing names instead of numbers. The first matching MIB folder is used
// together with the "snmp" folder beside the kvhost binary: for /b/kvhost that is /b/snmp. Without
// a match the list is empty and output stays numeric.
std::vector<std::string> SnmpMaster::by_name() {
  glob_t found{};
  std::vector<std::string> options;
  if (glob("/usr/lib/erlang/lib/snmp-*/mibs", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    const std::string kvhost = kKvhostPath;
    options = {"-M",
               std::string(found.gl_pathv[0]) + ":" + kvhost.substr(0, kvhost.rfind('/')) + "/snmp",
               "-m", "KVHOST-MIB", "-Os"};
  }
  // Reached without a match as well, which is why `found` starts out zeroed.
  globfree(&found);
  return options;
}

bool SnmpMaster::available() {
  // snmpget is checked because start() itself depends on it, by way of value_of().
  return access(kSnmpd, X_OK) == 0 && access(kSnmptrapd, X_OK) == 0 &&
         access("/usr/bin/snmpget", X_OK) == 0;
}

// A SET has to use the "private" community: "public" and the SNMPv3 user may only read, and the
// user only with encryption.
SnmpMaster::SnmpMaster(int trap_port) : port(free_udp_port()) {
  std::string config =
      "master agentx\n"
      "agentXSocket " +
      agentx() +
      "\n"
      "agentaddress udp:" +
      address() +
      "\n"
      "rocommunity public 127.0.0.1\n"
      "rwcommunity private 127.0.0.1\n"
      "createUser " +
      std::string(kUser) + " SHA \"" + kAuthPass + "\" AES \"" + kPrivPass +
      "\"\n"
      "rouser " +
      kUser +
      " priv\n"
      "dontLogTCPWrappersConnects yes\n";
  // The community must be the one TrapReceiver authorises in snmptrapd.conf, or snmptrapd would
  // not log the notification. A port of 0 leaves notifications without a receiver.
  if (trap_port != 0) config += "trap2sink 127.0.0.1:" + std::to_string(trap_port) + " public\n";
  folder.file("snmpd.conf", config);
  folder.file("snmp.conf", "mibs :\n");
  start();
}

SnmpMaster::~SnmpMaster() {
  stop();
}

void SnmpMaster::start() {
  if (process) return;
  // -f keeps snmpd in the foreground, so the child started here is the daemon that stop() signals.
  // -C keeps the system's own configuration files out.
  process = std::make_unique<Process>(
      net_snmp(folder.path, {kSnmpd, "-f", "-Lf", folder / "snmpd.log", "-C", "-c",
                             folder / "snmpd.conf", "-p", folder / "snmpd.pid"}));
  // Ready once it answers for its own sysUpTime.0; asked once its AgentX socket is there, which
  // it makes as it starts (a request to a port nobody listens at yet would wait its timeout).
  const std::string socket = folder / "agentx.sock";
  // At most 500 x 10 ms, five seconds; the loop then gives way to the request below, whose value
  // is dropped because only the wait matters.
  for (int wait = 0; wait < 500 && access(socket.c_str(), F_OK) != 0; ++wait) {
    std::this_thread::sleep_for(10ms);
  }
  value_of("1.3.6.1.2.1.1.3.0", 10s);
}

void SnmpMaster::stop() {
  if (!process) return;
  process->send_signal(SIGTERM);
  // Waits for the exit before forgetting the process, so that a following start() finds the port
  // released.
  process->wait(10s);
  process.reset();
}

ProcessResult SnmpMaster::tool(const std::string& name, const std::vector<std::string>& arguments,
                               const std::string& community,
                               const std::vector<std::string>& options) const {
  // No retries, so a SET is sent only once. Extra options come after -On, which lets the -Os of
  // by_name() override it, and before the address, where net-snmp expects them.
  std::vector<std::string> argv{
      "/usr/bin/" + name, "-v2c", "-c", community, "-On", "-t", "5", "-r", "0"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(address());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run(net_snmp(folder.path, argv), 30s);
}

ProcessResult SnmpMaster::tool_v3(const std::string& name,
                                  const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"/usr/bin/" + name,
                                "-v3",
                                "-l",
                                "authPriv",
                                "-u",
                                kUser,
                                "-a",
                                "SHA",
                                "-A",
                                kAuthPass,
                                "-x",
                                "AES",
                                "-X",
                                kPrivPass,
                                "-On",
                                "-t",
                                "1",
                                "-r",
                                "0",
                                address()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run(net_snmp(folder.path, argv), 30s);
}

// Asks at least once, then every 50 ms until the value equals `wanted`, or until there is a value
// if `wanted` is empty. When time runs out it returns the last value seen, even a different one,
// so callers have to compare; empty means there never was one. The text includes the type, as in
// "INTEGER: 2".
std::optional<std::string> SnmpMaster::value_of(const std::string& oid,
                                                std::chrono::milliseconds within,
                                                const std::string& wanted) const {
  const auto until = std::chrono::steady_clock::now() + within;
  const std::string prefix = "." + oid + " = ";
  std::optional<std::string> seen;
  do {
    const ProcessResult got = tool("snmpget", {oid});
    const std::string line = got.out.substr(0, got.out.find('\n'));
    // The status is not enough: with v2c, snmpget succeeds and prints "No Such Instance" or "No
    // Such Object" for a missing value.
    if (got.status == 0 && line.rfind(prefix, 0) == 0 &&
        line.find("No Such") == std::string::npos) {
      seen = line.substr(prefix.size());
      if (wanted.empty() || *seen == wanted) return seen;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < until);
  return seen;
}

TrapReceiver::TrapReceiver() : port(free_udp_port()) {
  folder.file("snmptrapd.conf", "authCommunity log public\n");
  folder.file("snmp.conf", "mibs :\n");
  // -Lo sends the log to standard output, where read_line() picks it up.
  process = std::make_unique<Process>(net_snmp(
      folder.path, {kSnmptrapd, "-f", "-Lo", "-C", "-c", folder / "snmptrapd.conf", "-On", "-p",
                    folder / "snmptrapd.pid", "udp:127.0.0.1:" + std::to_string(port)}));
  // Its first line says it runs: "NET-SNMP version 5.9.3".
  process->read_line(10s);
}

TrapReceiver::~TrapReceiver() {
  process->send_signal(SIGTERM);
  process->wait(10s);
}

// Lines that do not match are consumed, so notifications have to be awaited in the order they
// arrive. The texts must all occur in one line; an empty list accepts the next line.
std::optional<std::string> TrapReceiver::wait_for(const std::vector<std::string>& texts,
                                                  std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (auto now = std::chrono::steady_clock::now(); now < until;
       now = std::chrono::steady_clock::now()) {
    // Passes on only the time left, so that a stream of other lines cannot extend the total wait.
    const std::optional<std::string> line =
        process->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
    if (!line) return std::nullopt;
    bool all = true;
    for (const std::string& text : texts) all = all && line->find(text) != std::string::npos;
    if (all) return line;
  }
  return std::nullopt;
}

}  // namespace kv::test

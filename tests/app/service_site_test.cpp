// The whole site as kvhost@.service runs it: the unit's own command line and a settings file of
// the example site's form, run by a user of its own whose group is the control socket's; three
// units over Modbus TCP (one of them silent), MQTT, metrics, history and the control socket
// together; restarted twice, commanded by a member of the group and refused to others, stopped
// with the broker stalled. The users come from setpriv, by number (the machine need not know
// them): this needs root and is skipped without. And watch, which takes the same settings.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/value.h>
#include <jsoncpp/json/writer.h>

#include "tests/app/app_fixture.h"
#include "tests/app/broker.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"
#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// The service's own user (systemd's DynamicUser), an operator in the control group, a user in
// no group of the site, and the control group (the package's kvhost).
constexpr unsigned kServiceUser = 61871;
constexpr unsigned kOperator = 61872;
constexpr unsigned kStranger = 61873;
constexpr unsigned kControlGroup = 61870;

constexpr auto kWait = 60s;
// A stop is to take well under a second; the bound leaves room for a loaded machine, the
// sanitizers and the emulator.
constexpr auto kStopBound = 5s;

#define SKIP_UNLESS_SITE_CAN_RUN()                                                      \
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the site as users of its own"; \
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";      \
  if (!Broker::available()) GTEST_SKIP() << "mosquitto is missing; scripts/deps.sh installs it"

// `command` run as `uid` with group `gid` and the supplementary groups `groups` (none: "").
std::vector<std::string> as_user(unsigned uid, unsigned gid, const std::string& groups,
                                 const std::vector<std::string>& command) {
  std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                "--regid=" + std::to_string(gid),
                                groups.empty() ? "--clear-groups" : "--groups=" + groups};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// An instance of the unit on this machine: its name (%i), the file in the place of
// /etc/kvhost/%i.json, its state folder in the place of /var/lib/kvhost/%i.
struct Instance {
  std::string site;
  std::string settings;
  std::string state;
};

// The command lines of `setting` (ExecStartPre, ExecStart, ExecReload, ...) in the built unit,
// each split into words as systemd splits it and written out for `instance` as systemd would
// (its specifiers, $$ and $MAINPID, `main_pid`): the built kvhost in place of the installed
// one, the control group by its number and the service's user (the owner of a file) by its. A "+"
// stays in front of a command that runs with full privileges.
std::vector<std::vector<std::string>> unit_commands(const std::string& setting,
                                                    const Instance& instance, pid_t main_pid = 0) {
  std::ifstream unit(kServiceUnit);
  std::vector<std::vector<std::string>> commands;
  for (std::string line; std::getline(unit, line);) {
    if (line.rfind(setting + "=", 0) != 0) continue;
    replace_all(line, "/etc/kvhost/%i.json", instance.settings);
    replace_all(line, "/var/lib/kvhost/%i", instance.state);
    replace_all(line, "%i", instance.site);
    replace_all(line, "%%", "%");
    replace_all(line, "$MAINPID", std::to_string(main_pid));
    replace_all(line, "$$", "$");
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (const char c : line.substr(setting.size() + 1)) {
      if (quote != 0 && c != quote) {
        word += c;
      } else if (quote != 0 || c == '\'' || c == '"') {
        quote = quote != 0 ? 0 : c;
        in_word = true;
      } else if (c == ' ') {
        if (in_word) words.push_back(word);
        word.clear();
        in_word = false;
      } else {
        word += c;
        in_word = true;
      }
    }
    if (in_word) words.push_back(word);
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i - 1] == "--control-group") words[i] = std::to_string(kControlGroup);
      if (words[i - 1] == "-o" && words[i] == "kvhost") words[i] = std::to_string(kServiceUser);
    }
    commands.push_back(words);
  }
  return commands;
}

// The words of the unit's ExecStart, with the built kvhost, after its Environment (through env).
std::vector<std::string> exec_start(const Instance& instance) {
  std::vector<std::vector<std::string>> found = unit_commands("ExecStart", instance);
  if (found.empty() || found[0].empty()) return {};
  std::vector<std::string> command{"/usr/bin/env"};
  for (const std::vector<std::string>& words : unit_commands("Environment", instance)) {
    command.insert(command.end(), words.begin(), words.end());
  }
  std::vector<std::string> arguments(found[0].begin() + 1, found[0].end());
  for (const std::string& word : kvhost(arguments)) command.push_back(word);
  return command;
}

// Runs the unit's commands of `setting` in turn as systemd would: those marked "+" as root,
// the others as the service's user; false, with a failure, when one does not succeed.
bool run_unit_commands(const std::string& setting, const Instance& instance, pid_t main_pid = 0) {
  const std::vector<std::vector<std::string>> commands = unit_commands(setting, instance, main_pid);
  for (std::vector<std::string> command : commands) {
    if (command.empty()) continue;
    const bool privileged = command[0].rfind('+', 0) == 0;
    if (privileged) command[0].erase(0, 1);
    const ProcessResult result =
        run(privileged ? command : as_user(kServiceUser, kControlGroup, "", command), kWait);
    if (result.status != 0) {
      ADD_FAILURE() << setting << " " << command[0] << ": " << result.status << " " << result.err;
      return false;
    }
  }
  return !commands.empty();
}

// The example site of the package on this machine's loopback: the simulator's units, the
// broker and a metrics port; quick rounds, and a silent unit given up on at once.
std::string site_settings(int modbus_port, const std::string& mqtt, int metrics_port) {
  std::ifstream example(std::string(kSourceDir) + "/app/service/site.json");
  std::stringstream text;
  text << example.rdbuf();
  Json::Value site = json_of(text.str());
  site.removeMember("port");
  site["tcp"] = "127.0.0.1:" + std::to_string(modbus_port);
  site["interval"] = 0.5;
  site["timeout-ms"] = 300;
  site["retries"] = 0;
  site["mqtt"] = mqtt;
  site["metrics-listen"] = "127.0.0.1:" + std::to_string(metrics_port);
  return Json::writeString(Json::StreamWriterBuilder(), site);
}

// `service` as systemd starts it: its own user, the control group its group, UMask=0077, its
// credentials in `credentials`, nothing on the pipes, standard error (the journal) to `log`.
std::unique_ptr<Process> start_service(const std::vector<std::string>& service,
                                       const std::string& credentials, const std::string& log) {
  std::vector<std::string> shell{"/usr/bin/env",
                                 "CREDENTIALS_DIRECTORY=" + credentials,
                                 "/bin/sh",
                                 "-c",
                                 "umask 0077; log=$1; shift; exec \"$@\" >/dev/null 2>>\"$log\"",
                                 "sh",
                                 log};
  for (const std::string& word : as_user(kServiceUser, kControlGroup, "", service))
    shell.push_back(word);
  return std::make_unique<Process>(shell);
}

std::string contents_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until `ready` holds, within kWait.
bool eventually(const std::function<bool()>& ready) {
  for (const auto until = std::chrono::steady_clock::now() + kWait;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    if (ready()) return true;
  }
  return false;
}

bool has_payload(Subscriber& subscriber, const std::string& topic, const std::string& payload) {
  const std::vector<std::string> payloads = subscriber.payloads(topic);
  return std::find(payloads.begin(), payloads.end(), payload) != payloads.end();
}

// How many records of `unit` the history database holds, as kvhost history reads them (for
// `as_operator`, as a member of the service's group reads them, not root).
std::size_t stored_records(const std::string& database, const std::string& unit,
                           bool as_operator = false) {
  const std::vector<std::string> history =
      kvhost({"history", database, "--unit", unit, "--format", "ndjson"});
  const ProcessResult result = run(
      as_operator ? as_user(kOperator, kOperator, std::to_string(kControlGroup), history) : history,
      kWait);
  EXPECT_EQ(result.status, 0) << result.err;
  return lines_of(result.out).size();
}

// The folder systemd makes for the socket (RuntimeDirectory=kvhost/%i, mode 0750, the
// service's user and group), removed at the end with /run/kvhost when it made that too.
class RuntimeFolder {
 public:
  explicit RuntimeFolder(const std::string& site) : path("/run/kvhost/" + site) {
    made_parent = mkdir("/run/kvhost", 0755) == 0;
    ready = mkdir(path.c_str(), 0750) == 0 &&
            chown(path.c_str(), kServiceUser, kControlGroup) == 0 && chmod(path.c_str(), 0750) == 0;
  }
  ~RuntimeFolder() {
    remove_tree(path);
    unlink((path + ".json").c_str());  // the copy of the settings, as ExecStopPost removes it
    if (made_parent) rmdir("/run/kvhost");
  }
  std::string path;
  bool ready = false;

 private:
  bool made_parent = false;
};

// What systemd makes for an instance of the unit named NAME-PID: its state folder (mode 0750,
// the service's user and group) in a folder of the test, and its runtime folder.
struct ServiceFolders {
  ServiceFolders(const std::string& name, const char* prefix)
      : site(name + "-" + std::to_string(getpid())), folder(prefix), runtime(site) {
    ready = chmod(folder.path.c_str(), 0755) == 0 && mkdir(state.c_str(), 0750) == 0 &&
            chown(state.c_str(), kServiceUser, kControlGroup) == 0 && runtime.ready;
  }
  const std::string site;
  const TemporaryFolder folder;
  const std::string state = folder / "state";
  const RuntimeFolder runtime;
  bool ready = false;
};

// One member holds many connections to the socket open, none with a finished request; another
// member's command is performed meanwhile, long before those connections time out (5 s), and
// the first member's connections beyond its two are answered at once.
template <class Command>
void expect_one_member_cannot_delay_another(const std::string& socket_path, Command command) {
  constexpr int kHeld = 97;
  const std::string holder =
      "import socket, sys, time\n"
      "held = []\n"
      "for _ in range(" +
      std::to_string(kHeld) +
      "):\n"
      "    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
      "    s.connect(sys.argv[1]); s.send(b'{\"unit\"'); held.append(s)\n"
      "print('held', flush=True)\n"
      "refused = 0\n"
      "for s in held:\n"
      "    s.settimeout(0.2)\n"
      "    try:\n"
      "        refused += b'refused' in s.recv(4096)\n"
      "    except OSError:\n"
      "        pass\n"
      "print('refused', refused, flush=True)\n"
      "sys.stdin.read()\n";
  Process holding(as_user(kOperator, kOperator, std::to_string(kControlGroup),
                          {"/usr/bin/python3", "-c", holder, socket_path}));
  ASSERT_EQ(holding.read_line(kWait).value_or(""), "held");
  const ProcessResult other = command(kStranger, kStranger, std::to_string(kControlGroup));
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out, "confirmed\n") << other.err;
  // All but the two that a user may hold were refused at once, within their first second.
  EXPECT_EQ(holding.read_line(kWait).value_or(""), "refused " + std::to_string(kHeld - 2));
  holding.send_signal(SIGTERM);
  holding.wait(kWait);
}

TEST(ServiceSite, RunsAsItsOwnUserRestartsTakesTheGroupsCommandsAndStopsWithTheBrokerStalled) {
  SKIP_UNLESS_SITE_CAN_RUN();
  const ServiceFolders made("kvtest", "kvhost-service-site");
  ASSERT_TRUE(made.ready) << made.runtime.path;
  const std::string& site = made.site;
  const TemporaryFolder& folder = made.folder;
  const std::string& state = made.state;
  const RuntimeFolder& runtime = made.runtime;

  TcpSimulatorProcess simulator({"--slaves", "1,2,3", "--silent", "3"});
  ASSERT_GT(simulator.port, 0);
  Broker broker;
  broker.start();
  Subscriber subscriber(broker.port, "kvhost/#");
  ASSERT_TRUE(subscriber.connected(10s));
  const int metrics_port = free_port();
  // Root's alone, as the README asks; the service reads the copy that its unit makes.
  const Instance instance{
      site, folder.file("site.json", site_settings(simulator.port, broker.url(), metrics_port)),
      state};
  ASSERT_EQ(chmod(instance.settings.c_str(), 0600), 0);
  const std::vector<std::string> service = exec_start(instance);
  ASSERT_FALSE(service.empty()) << "no ExecStart in " << kServiceUnit;
  const std::string log = folder / "service.log";

  const auto start = [&] {
    EXPECT_TRUE(run_unit_commands("ExecStartPre", instance));
    return start_service(service, folder.path, log);
  };
  const auto service_log = [&] { return contents_of(log); };
  // An operator cannot read the site's settings: the poller finds the unit by its name.
  const auto command = [&](unsigned uid, unsigned gid, const std::string& groups,
                           const std::string& unit = "crac-2") {
    return run(
        as_user(uid, gid, groups, kvhost({"command", "--site", site, "--slave", unit, "off"})),
        kWait);
  };
  const std::string database = state + "/history.db";
  const auto states_of = [&](const std::string& unit) {
    return subscriber.payloads("kvhost/" + site + "/" + unit + "/state").size();
  };

  std::size_t stored = 0;
  for (int run_number = 1; run_number <= 3; ++run_number) {
    SCOPED_TRACE("run " + std::to_string(run_number));
    const std::size_t states_before = states_of("crac-1") + states_of("crac-2");
    std::unique_ptr<Process> poller = start();
    // Every output again, on the same ports and socket: each unit that answers is published,
    // stored and scraped.
    ASSERT_TRUE(eventually([&] {
      const std::optional<std::string> metrics = http_get(metrics_port, "/metrics");
      return states_of("crac-1") + states_of("crac-2") >= states_before + 4 && metrics &&
             metrics->find("unit=\"crac-1\"") != std::string::npos &&
             metrics->find("unit=\"crac-2\"") != std::string::npos;
    })) << service_log();
    EXPECT_TRUE(has_payload(subscriber, "kvhost/" + site + "/crac-1/availability", "online"));
    struct stat socket_file {};
    ASSERT_EQ(stat((runtime.path + "/control.sock").c_str(), &socket_file), 0);
    EXPECT_EQ(socket_file.st_mode & 07777, 0660u);
    EXPECT_EQ(socket_file.st_uid, kServiceUser);
    EXPECT_EQ(socket_file.st_gid, kControlGroup);

    if (run_number == 1) {
      // The silent unit is said to be offline while the others run on.
      EXPECT_TRUE(eventually([&] {
        return has_payload(subscriber, "kvhost/" + site + "/crac-3/availability", "offline");
      })) << service_log();
    }

    if (run_number == 2) {
      const ProcessResult member = command(kOperator, kOperator, std::to_string(kControlGroup));
      EXPECT_EQ(member.status, 0) << member.err;
      EXPECT_EQ(member.out, "confirmed\n") << member.err;
      const ProcessResult unknown =
          command(kOperator, kOperator, std::to_string(kControlGroup), "crac-9");
      EXPECT_EQ(unknown.status, 2) << unknown.err;
      EXPECT_NE(unknown.err.find("no unit named crac-9"), std::string::npos) << unknown.err;
      // Another user cannot reach the socket, and is told how to join the group; root is let
      // in (it could stop the service and open the line itself).
      const ProcessResult stranger = command(kStranger, kStranger, "");
      EXPECT_EQ(stranger.status, 2) << stranger.err;
      EXPECT_EQ(stranger.out, "");
      EXPECT_EQ(lines_of(as_kvhost_lines(stranger.err)),
                std::vector<std::string>{"kvhost: control socket " + runtime.path +
                                         "/control.sock: Permission denied: only the members of "
                                         "group 61870 may use it; as root: adduser 61873 61870, "
                                         "then log in again"});
      const ProcessResult root = command(0, 0, "");
      EXPECT_EQ(root.status, 0) << root.err;
      EXPECT_EQ(root.out, "confirmed\n") << root.err;
      // A site that is not running: how to start it.
      const std::string other = site + "-other";
      const ProcessResult stopped =
          run(as_user(kOperator, kOperator, std::to_string(kControlGroup),
                      kvhost({"command", "--site", other, "--slave", "crac-2", "off"})),
              kWait);
      EXPECT_EQ(stopped.status, 2) << stopped.err;
      EXPECT_EQ(lines_of(as_kvhost_lines(stopped.err)),
                std::vector<std::string>{
                    "kvhost: control socket /run/kvhost/" + other +
                    "/control.sock: No such file or directory: the service of site " + other +
                    " is not running; start it with systemctl start kvhost@" + other +
                    " (systemctl status kvhost@" + other + " says why it stopped)"});
      expect_one_member_cannot_delay_another(runtime.path + "/control.sock", command);
    }

    if (run_number == 3) broker.pause();
    const auto signalled = std::chrono::steady_clock::now();
    poller->send_signal(SIGTERM);
    const ProcessResult ended = poller->wait(kWait);
    const auto took = std::chrono::steady_clock::now() - signalled;
    broker.resume();
    EXPECT_EQ(ended.status, 0) << service_log();
    if (run_number == 3) {
      EXPECT_LT(took, kStopBound)
          << "the stop with the broker stalled took "
          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }

    // Nothing stored before is lost, and every published cycle is stored.
    const std::size_t now_stored = stored_records(database, "crac-1", true);
    EXPECT_GT(now_stored, stored);
    EXPECT_GE(now_stored, states_of("crac-1"));
    stored = now_stored;
  }
  // The silent unit stores nothing: the history says so, naming the units it holds.
  const ProcessResult silent = run(as_user(kOperator, kOperator, std::to_string(kControlGroup),
                                           kvhost({"history", database, "--unit", "crac-3"})),
                                   kWait);
  EXPECT_EQ(silent.status, 2) << silent.err;
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.err, "kvhost: no record of a unit named crac-3 in " + database +
                            "; its units: crac-1, crac-2\n");
  // Under UMask=0077: the service's and its group's to read, nobody else's.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat file {};
    ASSERT_EQ(stat((database + suffix).c_str(), &file), 0) << suffix;
    EXPECT_EQ(file.st_mode & 07777, 0640u) << suffix;
    EXPECT_EQ(file.st_uid, kServiceUser) << suffix;
    EXPECT_EQ(file.st_gid, kControlGroup) << suffix;
  }
}

// systemctl reload as the unit has it: the copy of the settings made again from the file the
// operator changed, then SIGHUP. The service runs on, its new MQTT prefix and metrics address
// at their peers (the silent unit offline there too), what needs a restart named in the
// journal, the control socket still taking the group's commands; a file that it would refuse
// is said in the journal and the running settings kept.
TEST(ServiceSite, ReloadsTheFileItsOperatorChangedAndRunsOn) {
  SKIP_UNLESS_SITE_CAN_RUN();
  const ServiceFolders service_folders("kvreload", "kvhost-service-reload");
  ASSERT_TRUE(service_folders.ready) << service_folders.runtime.path;
  const std::string& site = service_folders.site;
  const TemporaryFolder& folder = service_folders.folder;
  TcpSimulatorProcess simulator({"--slaves", "1,2,3", "--silent", "3"});
  ASSERT_GT(simulator.port, 0);
  WatchedBroker mqtt("#");
  ASSERT_TRUE(mqtt.connected());
  Subscriber& subscriber = mqtt.subscriber;
  const int first_metrics = free_port();
  const int second_metrics = free_port();
  Json::Value settings = json_of(site_settings(simulator.port, mqtt.broker.url(), first_metrics));
  const Instance instance{site, folder / "site.json", service_folders.state};
  const auto write = [&] {
    folder.file("site.json", Json::writeString(Json::StreamWriterBuilder(), settings));
    ASSERT_EQ(chmod(instance.settings.c_str(), 0600), 0);
  };
  write();
  ASSERT_TRUE(run_unit_commands("ExecStartPre", instance));
  // The copy that the service reads is its user's alone.
  const std::string copy = "/run/kvhost/" + site + ".json";
  struct stat made {};
  ASSERT_EQ(stat(copy.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0400u);
  EXPECT_EQ(made.st_uid, kServiceUser);
  const std::string log = folder / "service.log";
  std::unique_ptr<Process> service = start_service(exec_start(instance), folder.path, log);
  const auto has_unit = [](int port, const char* unit) {
    const std::optional<std::string> metrics = http_get(port, "/metrics");
    return metrics && metrics->find("unit=\"" + std::string(unit) + "\"") != std::string::npos;
  };
  ASSERT_TRUE(eventually([&] {
    return !subscriber.payloads("kvhost/" + site + "/crac-1/state").empty() &&
           has_unit(first_metrics, "crac-2") &&
           has_payload(subscriber, "kvhost/" + site + "/crac-3/availability", "offline");
  })) << contents_of(log);

  settings["mqtt-prefix"] = "site1";
  settings["metrics-listen"] = "127.0.0.1:" + std::to_string(second_metrics);
  settings["timeout-ms"] = 400;
  write();
  ASSERT_TRUE(run_unit_commands("ExecReload", instance, service->id()));
  EXPECT_TRUE(eventually([&] {
    return subscriber.payloads("site1/" + site + "/crac-1/state").size() >= 2 &&
           has_payload(subscriber, "site1/" + site + "/crac-3/availability", "offline") &&
           has_unit(second_metrics, "crac-2");
  })) << contents_of(log);
  EXPECT_FALSE(http_get(first_metrics, "/metrics")) << "the old address is no longer served";
  EXPECT_EQ(subscriber.payloads("kvhost/" + site + "/availability").back(), "offline")
      << "the old topics'";
  const std::vector<std::string> said = lines_of(as_kvhost_lines(contents_of(log)));
  const std::string file = "settings file " + copy;
  for (const std::string& line :
       {"kvhost: " + file +
            ": a restart takes \"timeout-ms\"; the site keeps the values it started with",
        "kvhost: " + file +
            " read again: \"mqtt-prefix\" and \"metrics-listen\" taken; mqtt and metrics " +
            "started anew"}) {
    EXPECT_EQ(std::count(said.begin(), said.end(), line), 1) << line << "\n" << contents_of(log);
  }
  const ProcessResult member =
      run(as_user(kOperator, kOperator, std::to_string(kControlGroup),
                  kvhost({"command", "--site", site, "--slave", "crac-2", "off"})),
          kWait);
  EXPECT_EQ(member.status, 0) << member.err;
  EXPECT_EQ(member.out, "confirmed\n") << member.err;

  // A file that check would refuse: the site runs on as it was.
  settings["timeout-ms"] = 0;
  write();
  ASSERT_TRUE(run_unit_commands("ExecReload", instance, service->id()));
  const std::string refused =
      "reload refused, the running settings kept: " + file + ": \"timeout-ms\" must be 1 to 600000";
  EXPECT_TRUE(eventually([&] { return contents_of(log).find(refused) != std::string::npos; }))
      << contents_of(log);
  const std::size_t states = subscriber.payloads("site1/" + site + "/crac-1/state").size();
  EXPECT_TRUE(eventually([&] {
    return subscriber.payloads("site1/" + site + "/crac-1/state").size() > states + 1 &&
           has_unit(second_metrics, "crac-1");
  })) << contents_of(log);

  service->send_signal(SIGTERM);
  EXPECT_EQ(service->wait(kWait).status, 0) << contents_of(log);
  ASSERT_TRUE(run_unit_commands("ExecStopPost", instance));
  EXPECT_NE(stat(copy.c_str(), &made), 0) << "the copy goes with the service";
}

// Where the web key of the settings lies, as the service is given it.
enum class KeyPlace {
  credential,            // "web.key" in the credentials folder, the service's, mode 0400
  missing_credential,    // "web.key", which the unit does not load
  root_only,             // an absolute path, root's, mode 0600
  everyones,             // an absolute path, mode 0644
  encrypted_credential,  // "web.key", with a pass phrase
};

struct KeyCase {
  const char* name;
  KeyPlace place;
  // The service's one line when it cannot start (after the settings file's name); nothing
  // when it serves HTTPS.
  const char* refused;
  const char* warned;  // a line of it when it serves
};

void PrintTo(const KeyCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const KeyCase kKeyCases[] = {
  {"credential", KeyPlace::credential, nullptr, nullptr},
  {"missing_credential", KeyPlace::missing_credential,
   "\"web-key\" CREDENTIALS/web.key: no such credential: the unit needs "
   "LoadCredential=web.key:FILE", nullptr},
  {"root_only", KeyPlace::root_only,
   "\"web-key\" FOLDER/root.key: permission denied for user 61871 and group 61870: give the "
   "service the key as a credential (LoadCredential=NAME:FILE in the unit, and the key named "
   "NAME in the settings), or let kvhost's group read it", nullptr},
  {"everyones", KeyPlace::everyones, nullptr,
   "\"web-key\" FOLDER/everyones.key: every user may read this private key (mode 0644): chmod "
   "o-r it, or give it as a credential"},
  {"encrypted_credential", KeyPlace::encrypted_credential,
   "\"web-key\" CREDENTIALS/web.key: encrypted with a pass phrase, which kvhost never asks for: "
   "give it the key unencrypted (openssl pkey -in KEY -out PLAIN), kept from other users",
   nullptr},
};
// clang-format on

class ServiceKey : public ::testing::TestWithParam<KeyCase> {};

// The web pages' TLS key as the service reads it: from its credentials (LoadCredential=), or
// refused in one line that says what to do, never asking for a pass phrase.
TEST_P(ServiceKey, ComesAsACredentialOrIsRefusedInOneLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the service as a user of its own";
  if (access("/usr/bin/setpriv", X_OK) != 0 || access("/usr/bin/openssl", X_OK) != 0) {
    GTEST_SKIP() << "setpriv or openssl is missing";
  }
  const KeyCase& c = GetParam();
  TemporaryFolder folder("kvhost-service-key");
  ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
  const std::string certificates = folder / "certificates";
  ASSERT_EQ(mkdir(certificates.c_str(), 0755), 0);
  make_certificates(certificates, false);
  const std::string certificate = certificates + "/server.pem";
  const std::string key = certificates + "/server.key";  // root's, as openssl made it
  ASSERT_EQ(chmod(certificate.c_str(), 0644), 0);
  const std::string credentials = folder / "credentials";
  ASSERT_EQ(mkdir(credentials.c_str(), 0700), 0);

  // As systemd hands a credential over: the service's alone.
  const auto hand_over = [&](const std::string& name, const std::string& text) {
    const std::string path = credentials + "/" + name;
    std::ofstream(path) << text;
    return chown(path.c_str(), kServiceUser, kControlGroup) == 0 && chmod(path.c_str(), 0400) == 0;
  };
  std::string web_key = "web.key";
  switch (c.place) {
    case KeyPlace::credential:
      ASSERT_TRUE(hand_over("web.key", contents_of(key)));
      break;
    case KeyPlace::missing_credential:
      break;
    case KeyPlace::root_only:
      web_key = folder.file("root.key", contents_of(key));
      ASSERT_EQ(chmod(web_key.c_str(), 0600), 0);
      break;
    case KeyPlace::everyones:
      web_key = folder.file("everyones.key", contents_of(key));
      ASSERT_EQ(chmod(web_key.c_str(), 0644), 0);
      break;
    case KeyPlace::encrypted_credential: {
      const std::string encrypted = folder / "encrypted.key";
      ASSERT_EQ(run({"/usr/bin/openssl", "pkey", "-in", key, "-aes256", "-passout",
                     "pass:not asked", "-out", encrypted})
                    .status,
                0);
      ASSERT_TRUE(hand_over("web.key", contents_of(encrypted)));
      break;
    }
  }

  TcpSimulatorProcess simulator({"--slaves", "1"});
  ASSERT_GT(simulator.port, 0);
  const int web_port = free_port();
  std::vector<std::string> passwd{"/bin/sh", "-c", "echo pw | exec \"$@\"", "sh"};
  for (const std::string& word : kvhost({"passwd", "op"})) passwd.push_back(word);
  const ProcessResult hashed = run(passwd);
  Json::Value site;
  site["tcp"] = "127.0.0.1:" + std::to_string(simulator.port);
  site["interval"] = 0.5;
  site["web-listen"] = "127.0.0.1:" + std::to_string(web_port);
  site["web-cert"] = certificate;
  site["web-key"] = web_key;
  Json::Value users;
  Json::Reader().parse("{" + hashed.out + "}", users);
  site["web-users"] = users;
  // Root's alone, as the README asks; the service reads the copy that its unit makes.
  const std::string settings =
      folder.file("site.json", Json::writeString(Json::StreamWriterBuilder(), site));
  ASSERT_EQ(chmod(settings.c_str(), 0600), 0);
  ASSERT_EQ(chown(credentials.c_str(), kServiceUser, kControlGroup), 0);
  ASSERT_EQ(chmod(credentials.c_str(), 0500), 0);
  const std::string state = folder / "state";
  ASSERT_EQ(mkdir(state.c_str(), 0750), 0);
  ASSERT_EQ(chown(state.c_str(), kServiceUser, kControlGroup), 0);
  const std::string site_name = "kvkey-" + std::to_string(getpid());
  RuntimeFolder runtime(site_name);
  ASSERT_TRUE(runtime.ready) << runtime.path;
  const Instance instance{site_name, settings, state};
  ASSERT_TRUE(run_unit_commands("ExecStartPre", instance));
  const std::string log = folder / "service.log";
  std::unique_ptr<Process> service = start_service(exec_start(instance), credentials, log);

  if (c.refused != nullptr) {
    const ProcessResult ended = service->wait(kWait);
    EXPECT_EQ(ended.status, 2) << contents_of(log);
    std::string line = "kvhost: settings file " + runtime.path + ".json: " + c.refused;
    replace_all(line, "CREDENTIALS", credentials);
    replace_all(line, "FOLDER", folder.path);
    EXPECT_EQ(lines_of(as_kvhost_lines(contents_of(log))), std::vector<std::string>{line});
    return;
  }
  // It serves HTTPS with that key: a handshake completes against the test's CA.
  EXPECT_TRUE(eventually([&] {
    return run({"/usr/bin/openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(web_port),
                "-CAfile", certificates + "/ca.pem", "-verify_return_error", "-brief"},
               10s)
               .status == 0;
  })) << contents_of(log);
  service->send_signal(SIGTERM);
  EXPECT_EQ(service->wait(kWait).status, 0) << contents_of(log);
  const std::string said = contents_of(log);
  if (c.warned != nullptr) {
    std::string line = c.warned;
    replace_all(line, "FOLDER", folder.path);
    EXPECT_NE(said.find(line), std::string::npos) << said;
  }
  EXPECT_EQ(said.find("PEM pass phrase"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(ServiceSite, ServiceKey, ::testing::ValuesIn(kKeyCases), CaseName());

struct GroupCase {
  const char* name;
  std::vector<std::string> options;
  const char* says;
};

void PrintTo(const GroupCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const GroupCase kGroupCases[] = {
  {"unknown_group",    {"--control", "CONTROL", "--control-group", "no-such-group-of-kvhost"},
                       "kvhost: control group no-such-group-of-kvhost: no such group"},
  {"group_no_socket",  {"--control-group", "kvhost"}, "kvhost: --control-group needs --control"},
};
// clang-format on

class ControlGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(ControlGroup, IsRefusedWithOneLineBeforeTheLineIsOpened) {
  TemporaryFolder folder("kvhost-control-group");
  std::vector<std::string> arguments{"poll", "--tcp", "127.0.0.1:1", "--cycles", "1"};
  for (std::string option : GetParam().options) {
    replace_all(option, "CONTROL", folder / "poller.sock");
    arguments.push_back(option);
  }
  const ProcessResult result = run(with_plugin(arguments), kWait);
  EXPECT_EQ(result.status, 2) << result.err;
  const std::vector<std::string> lines = lines_of(as_kvhost_lines(result.err));
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_EQ(lines[0], GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(ServiceSite, ControlGroup, ::testing::ValuesIn(kGroupCases), CaseName());

// watch with a site's settings file: its units, outputs, history and control socket, as poll.
TEST(ServiceSite, WatchRunsTheSiteOfASettingsFileAsPollDoes) {
  TcpSimulatorProcess simulator({"--slaves", "1,2"});
  ASSERT_GT(simulator.port, 0);
  TemporaryFolder folder("kvhost-watch-site");
  const std::string control = folder / "control";
  ASSERT_EQ(mkdir(control.c_str(), 0700), 0);
  const int metrics_port = free_port();
  Json::Value site;
  site["tcp"] = "127.0.0.1:" + std::to_string(simulator.port);
  site["interval"] = 0.3;
  site["history"] = folder / "site.db";
  site["keep-days"] = 30;
  site["metrics-listen"] = "127.0.0.1:" + std::to_string(metrics_port);
  site["control"] = control + "/poller.sock";
  site["units"][0]["slave"] = 1;
  site["units"][0]["name"] = "crac-1";
  site["units"][1]["slave"] = 2;
  site["units"][1]["name"] = "crac-2";
  const std::string settings =
      folder.file("site.json", Json::writeString(Json::StreamWriterBuilder(), site));

  Process watch(kvhost({"--settings", settings, "watch", "--plugin", kPluginPath}));
  bool first = false;
  bool second = false;
  for (const auto until = std::chrono::steady_clock::now() + kWait;
       !(first && second) && std::chrono::steady_clock::now() < until;) {
    const std::string line = watch.read_line(1s).value_or("");
    first = first || line.find("crac-1") != std::string::npos;
    second = second || line.find("crac-2") != std::string::npos;
  }
  EXPECT_TRUE(first && second) << "a line of each unit";
  const std::optional<std::string> metrics = http_get(metrics_port, "/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->find("unit=\"crac-2\""), std::string::npos) << *metrics;
  const ProcessResult command =
      run(kvhost({"--settings", settings, "command", "--slave", "crac-2", "off"}), kWait);
  EXPECT_EQ(command.status, 0) << command.err;
  EXPECT_EQ(command.out, "confirmed\n");

  watch.send_signal(SIGTERM);
  const ProcessResult ended = watch.wait(kWait);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_GT(stored_records(folder / "site.db", "crac-1"), 0u);
  EXPECT_GT(stored_records(folder / "site.db", "crac-2"), 0u);
}

}  // namespace
}  // namespace kv::test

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
// one and the control group by its number. A "+" stays in front of a command that runs with
// full privileges.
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
    }
    commands.push_back(words);
  }
  return commands;
}

// The words of the unit's ExecStart, with the built kvhost.
std::vector<std::string> exec_start(const Instance& instance) {
  std::vector<std::vector<std::string>> found = unit_commands("ExecStart", instance);
  if (found.empty() || found[0].empty()) return {};
  std::vector<std::string> arguments(found[0].begin() + 1, found[0].end());
  return kvhost(arguments);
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

// `service` (its ExecStart) as systemd starts it: its own user, the control group its group,
// nothing on the pipes, standard error (the journal) to `log`.
std::unique_ptr<Process> start_service(const std::vector<std::string>& service,
                                       const std::string& log) {
  std::vector<std::string> shell{"/bin/sh", "-c",
                                 "log=$1; shift; exec \"$@\" >/dev/null 2>>\"$log\"", "sh", log};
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

// How many records of `unit` the history database holds, as kvhost history reads them.
std::size_t stored_records(const std::string& database, const std::string& unit) {
  const ProcessResult result =
      run(kvhost({"history", database, "--unit", unit, "--format", "ndjson"}), kWait);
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
    return start_service(service, log);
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
    return subscriber.payloads("kvhost/" + unit + "/state").size();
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
    EXPECT_TRUE(has_payload(subscriber, "kvhost/crac-1/availability", "online"));
    struct stat socket_file {};
    ASSERT_EQ(stat((runtime.path + "/control.sock").c_str(), &socket_file), 0);
    EXPECT_EQ(socket_file.st_mode & 07777, 0660u);
    EXPECT_EQ(socket_file.st_uid, kServiceUser);
    EXPECT_EQ(socket_file.st_gid, kControlGroup);

    if (run_number == 1) {
      // The silent unit is said to be offline while the others run on.
      EXPECT_TRUE(eventually([&] {
        return has_payload(subscriber, "kvhost/crac-3/availability", "offline");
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
      // Another user cannot reach the socket; root can, and is refused by the poller.
      const ProcessResult stranger = command(kStranger, kStranger, "");
      EXPECT_EQ(stranger.status, 2) << stranger.err;
      EXPECT_EQ(stranger.out, "");
      EXPECT_NE(stranger.err.find("Permission denied"), std::string::npos) << stranger.err;
      const ProcessResult root = command(0, 0, "");
      EXPECT_EQ(root.status, 2) << root.err;
      EXPECT_EQ(root.out, "");
      EXPECT_NE(root.err.find("refused: only the owner of the control socket and the members of "
                              "group " +
                              std::to_string(kControlGroup)),
                std::string::npos)
          << root.err;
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
    const std::size_t now_stored = stored_records(database, "crac-1");
    EXPECT_GT(now_stored, stored);
    EXPECT_GE(now_stored, states_of("crac-1"));
    stored = now_stored;
  }
  EXPECT_EQ(stored_records(database, "crac-3"), 0u) << "the silent unit stores nothing";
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
  std::unique_ptr<Process> service = start_service(exec_start(instance), log);
  const auto has_unit = [](int port, const char* unit) {
    const std::optional<std::string> metrics = http_get(port, "/metrics");
    return metrics && metrics->find("unit=\"" + std::string(unit) + "\"") != std::string::npos;
  };
  ASSERT_TRUE(eventually([&] {
    return !subscriber.payloads("kvhost/crac-1/state").empty() &&
           has_unit(first_metrics, "crac-2") &&
           has_payload(subscriber, "kvhost/crac-3/availability", "offline");
  })) << contents_of(log);

  settings["mqtt-prefix"] = "site1";
  settings["metrics-listen"] = "127.0.0.1:" + std::to_string(second_metrics);
  settings["timeout-ms"] = 400;
  write();
  ASSERT_TRUE(run_unit_commands("ExecReload", instance, service->id()));
  EXPECT_TRUE(eventually([&] {
    return subscriber.payloads("site1/crac-1/state").size() >= 2 &&
           has_payload(subscriber, "site1/crac-3/availability", "offline") &&
           has_unit(second_metrics, "crac-2");
  })) << contents_of(log);
  EXPECT_FALSE(http_get(first_metrics, "/metrics")) << "the old address is no longer served";
  EXPECT_EQ(subscriber.payloads("kvhost/availability").back(), "offline") << "the old topics'";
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
  const std::size_t states = subscriber.payloads("site1/crac-1/state").size();
  EXPECT_TRUE(eventually([&] {
    return subscriber.payloads("site1/crac-1/state").size() > states + 1 &&
           has_unit(second_metrics, "crac-1");
  })) << contents_of(log);

  service->send_signal(SIGTERM);
  EXPECT_EQ(service->wait(kWait).status, 0) << contents_of(log);
  ASSERT_TRUE(run_unit_commands("ExecStopPost", instance));
  EXPECT_NE(stat(copy.c_str(), &made), 0) << "the copy goes with the service";
}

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

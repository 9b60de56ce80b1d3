// kvhost's MQTT output against Debian's mosquitto broker, started by each test on a free
// loopback port: the state of the simulated unit, its alarms, availability and last will,
// commands, a broker that goes away and comes back, and a broker that wants a password.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/writer.h>

#include <algorithm>
#include <fstream>

#include "app/host/command_queue.h"
#include "app/sinks/mqtt_set_message.h"
#include "app/sinks/mqtt_sink.h"
#include "tests/app/app_fixture.h"
#include "tests/app/broker.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"
#include "tests/support/test_paths.h"
#include "view/device_model.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Message = Subscriber::Message;

// Both are upper bounds for waiting, not measures of speed: kStartTimeout covers a subscriber's
// connection and the simulator's first line, kMessageTimeout a single wait for messages.
constexpr auto kStartTimeout = 20s;
constexpr auto kMessageTimeout = 30s;

// A macro and not a function because GTEST_SKIP returns from the function it stands in: a helper
// would only leave itself and the test would run on. It stands ahead of the Broker in the test
// bodies, so that none is started where mosquitto is missing.
#define SKIP_WITHOUT_BROKER()                                                      \
  if (!Broker::available()) {                                                      \
    GTEST_SKIP() << "Debian's mosquitto broker (/usr/sbin/mosquitto) is missing; " \
                    "scripts/deps.sh installs it";                                 \
  }

// Builds a condition for wait_for that holds once some message has exactly this topic and this
// payload. An earlier match counts as well, so it suits payloads that the topic has not carried
// before. Both strings are captured by copy because the arguments are often temporaries that are
// gone when the condition runs.
std::function<bool(const std::vector<Message>&)> payload_on(const std::string& topic,
                                                            const std::string& payload) {
  return [topic, payload](const std::vector<Message>& messages) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](auto& m) { return m.topic == topic && m.payload == payload; });
  };
}

// "YYYY-MM-DDThh:mm:ss+hh:mm" (or -hh:mm).
bool is_iso8601_with_offset(const std::string& text) {
  // In the form, 'd' stands for a digit, '?' for either sign and anything else for itself, 25
  // characters in all. "2030-01-02T03:04:05+02:00" fits, while a time ending in "Z" already fails
  // on its length. Only the shape is checked: a month of 99 would fit too.
  const std::string form = "dddd-dd-ddTdd:dd:dd?dd:dd";
  // Comes before the loop because the loop indexes text by the positions of form; a shorter text
  // would be read past its end.
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = text[i];
    const bool fits = form[i] == 'd'   ? (c >= '0' && c <= '9')
                      : form[i] == '?' ? (c == '+' || c == '-')
                                       : c == form[i];
    if (!fits) return false;
  }
  return true;
}

// The alarms messages without the times they name ("since"), as jsoncpp writes them.
std::vector<std::string> alarms_without_since(const std::vector<std::string>& messages) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  std::vector<std::string> members;
  for (const std::string& message : messages) {
    Json::Value alarms = json_of(message);
    // The times differ from run to run; without them the rest can be compared as an exact string.
    alarms.removeMember("since");
    members.push_back(Json::writeString(writer, alarms));
  }
  return members;
}

std::vector<std::string> simulate_with(const std::vector<std::string>& options) {
  std::vector<std::string> arguments{"simulate", "--pty"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return kvhost(arguments);
}

// `kvhost simulate --pty`, stopped at the end.
class SimulatorProcess {
 public:
  // Starts the simulator and blocks until it has written its first line, which is the port that
  // kvhost is to open. If no line comes within 20 s the port is left empty.
  explicit SimulatorProcess(const std::vector<std::string>& options = {})
      : process(simulate_with(options)) {
    port = process.read_line(kStartTimeout).value_or("");
  }
  ~SimulatorProcess() {
    // SIGCONT goes first because a process halted by pause() does not act on SIGTERM until it is
    // continued; without it the wait below would run to its limit.
    process.send_signal(SIGCONT);
    process.send_signal(SIGTERM);
    process.wait(20s);
  }
  // A stopped simulator keeps its pseudo-terminal but answers nothing.
  void pause() { process.send_signal(SIGSTOP); }
  std::string port;

 private:
  Process process;
};

// `kvhost poll` on the simulator with more options, until stopped. Its standard output (the
// views) goes to /dev/null; its standard error is read as it comes.
class PollProcess {
 public:
  // The default of 3000 ms gives the simulator ample time to answer. A test that wants cycles to
  // time out passes a smaller value, so that it need not wait 3 s for each unanswered request.
  PollProcess(const std::string& port, const std::vector<std::string>& options,
              const char* timeout_ms = "3000") {
    // The shell only redirects the output. The words that follow become $0 and "$@", so the first
    // word of kvhost(poll) is the program and the rest its arguments. Because of exec, that
    // program takes the shell's place and process number, and the signals of stop() reach it;
    // without exec, SIGKILL would end the shell and leave the program running.
    std::vector<std::string> arguments{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null"};
    std::vector<std::string> poll{"poll",         "--plugin", kPluginPath,  "--port", port,
                                  "--timeout-ms", timeout_ms, "--interval", "0.3"};
    poll.insert(poll.end(), options.begin(), options.end());
    for (const std::string& argument : kvhost(poll)) arguments.push_back(argument);
    // Held by pointer because the arguments have to be put together in the constructor's body
    // before the process can start.
    process = std::make_unique<Process>(arguments);
  }
  // Waits at most 1 ms for a line. Tests pass this to wait_for and call it during longer pauses,
  // since a pipe that nobody reads fills up and then blocks the program that writes to it, which
  // would halt the polling under test.
  void drain() { process->read_line(1ms); }
  // SIGTERM lets kvhost end in its own way, so its exit status and last lines can be checked.
  // SIGKILL gives it no chance to say goodbye to the broker, which is what brings out the last
  // will.
  ProcessResult stop(int signal) {
    process->send_signal(signal);
    return process->wait(20s);
  }

 private:
  std::unique_ptr<Process> process;
};

TEST(Mqtt, StateAlarmsAvailabilityCommandsAndLastWill) {
  SKIP_WITHOUT_BROKER();
  Broker broker;
  // Subscribed before kvhost starts, so that its messages are seen from the first one on. The
  // exact comparisons below, such as a single alarms message, depend on this.
  Subscriber subscriber(broker.port, "kvhost/#");
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  SimulatorProcess simulator;
  ASSERT_FALSE(simulator.port.empty());
  PollProcess poll(simulator.port, {"--mqtt", broker.url(), "--site", "site-1", "--mqtt-command"});
  const auto drain = [&] { poll.drain(); };

  // Three states mean at least three completed cycles, so the check below that there is only one
  // alarms message shows that an unchanged set of alarms is not sent again with each cycle.
  ASSERT_TRUE(
      subscriber.wait_for(count_on("kvhost/site-1/slave-1/state", 3), kMessageTimeout, drain));
  // The first state, taken before any command has changed the unit, so the values are those the
  // simulator starts with.
  const Json::Value state = json_of(subscriber.payloads("kvhost/site-1/slave-1/state").front());
  EXPECT_EQ(state["indoor_temperature"].asDouble(), 23.5);
  EXPECT_EQ(state["indoor_humidity"].asDouble(), 50.0);
  EXPECT_EQ(state["outdoor_temperature"].asDouble(), 31.5);
  EXPECT_EQ(state["suction_pressure_1"].asDouble(), 6.5);
  EXPECT_EQ(state["temperature_set_point"].asDouble(), 23.0);
  // The texts are the device's own wording: 开机 is switched on, 压缩机制冷 is cooling by compressor and
  // 闭合 is a closed contact.
  EXPECT_EQ(state["unit_on_off"].asString(), "开机");
  EXPECT_EQ(state["cooling_mode_shown"].asString(), "压缩机制冷");
  EXPECT_EQ(state["filter_clogged"].asString(), "闭合");
  EXPECT_EQ(state.size(), 316u) << "315 points and the time";
  EXPECT_TRUE(is_iso8601_with_offset(state["time"].asString())) << state["time"].asString();

  // The simulated unit's filter is clogged, every other alarm normal; one message so far.
  EXPECT_EQ(alarms_without_since(subscriber.payloads("kvhost/site-1/slave-1/alarms")),
            std::vector<std::string>{"{\"filter_clogged\":\"滤网堵塞\"}"});
  // "since" is an object of its own whose members bear the names of the alarms, so each alarm in
  // the message can be matched with its time.
  EXPECT_TRUE(is_iso8601_with_offset(
      json_of(
          subscriber.payloads("kvhost/site-1/slave-1/alarms").front())["since"]["filter_clogged"]
          .asString()));
  EXPECT_EQ(subscriber.payloads("kvhost/site-1/slave-1/availability"),
            std::vector<std::string>{"online"});

  // Retained: a client that comes later is handed the latest state, alarms and availability.
  {
    // In a topic filter "+" stands for exactly one level, so this takes in state, alarms and
    // availability but not set/result, which lies one level deeper.
    Subscriber late(broker.port, "kvhost/site-1/slave-1/+");
    ASSERT_TRUE(
        late.wait_for(count_on("kvhost/site-1/slave-1/availability", 1), kMessageTimeout, drain));
    ASSERT_TRUE(late.wait_for(count_on("kvhost/site-1/slave-1/alarms", 1), kMessageTimeout, drain));
    ASSERT_TRUE(late.wait_for(count_on("kvhost/site-1/slave-1/state", 1), kMessageTimeout, drain));
    const std::vector<Message> got = late.messages();
    // The retained flag is what proves the point: a broker sets it on a message handed out from
    // its store to a new subscription, while the state of the next cycle, arriving live, would
    // satisfy the wait above without it.
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const Message& m) {
      return m.topic == "kvhost/site-1/slave-1/state" && m.retained;
    }));
  }

  // Garbage is refused without a write; a switch-off is performed and confirmed.
  for (const char* garbage :
       {"off", "{\"action\":\"heat\"}", "{\"action\":\"temperature\"}",
        "{\"action\":\"humidity\",\"value\":150}", "{\"action\":\"temperature\",\"value\":true}",
        "{\"action\":\"on\",\"value\":1}", "[\"on\"]", ""}) {
    // The eight payloads cover a bare word that is not JSON, an unknown action, a missing value, a
    // humidity above 100, a boolean as a value, a value where none belongs, an array and an empty
    // message. Each is to be answered once, hence the count of 8.
    subscriber.publish("kvhost/site-1/slave-1/set", garbage);
  }
  ASSERT_TRUE(
      subscriber.wait_for(count_on("kvhost/site-1/slave-1/set/result", 8), kMessageTimeout, drain));
  // The whole list is compared, so a single "confirmed" among the answers would fail the test.
  EXPECT_EQ(subscriber.payloads("kvhost/site-1/slave-1/set/result"),
            std::vector<std::string>(8, "rejected"));
  // The eight rejections stay in the subscriber's list, so the answer to this command is the
  // ninth.
  subscriber.publish("kvhost/site-1/slave-1/set", R"({"action": "off"})");
  ASSERT_TRUE(
      subscriber.wait_for(count_on("kvhost/site-1/slave-1/set/result", 9), kMessageTimeout, drain));
  EXPECT_EQ(subscriber.payloads("kvhost/site-1/slave-1/set/result").back(), "confirmed");
  // The answer to the command and the state are separate messages, and the state follows from a
  // poll cycle, so the change to 关机 (switched off) is waited for instead of being read from the
  // latest state at once.
  ASSERT_TRUE(subscriber.wait_for(
      [](const std::vector<Message>& messages) {
        return std::any_of(messages.begin(), messages.end(), [](const Message& m) {
          return m.topic == "kvhost/site-1/slave-1/state" &&
                 m.payload.find("\"unit_on_off\":\"关机\"") != std::string::npos;
        });
      },
      kMessageTimeout, drain));

  // Killed: the broker hands out the last will, on kvhost's own topic.
  const ProcessResult result = poll.stop(SIGKILL);
  // Here wait_for gets no drain, as the process has already ended. Killed by SIGKILL, kvhost
  // cannot have sent this "offline" itself.
  ASSERT_TRUE(
      subscriber.wait_for(payload_on("kvhost/site-1/availability", "offline"), kMessageTimeout));
  // Counts the log lines about commands. Each must be the confirmed command 102, the switch-off,
  // and there must be exactly one, which shows that none of the eight refused messages got as far
  // as a command.
  std::size_t performed = 0;
  for (const std::string& line : lines_of(result.err)) {
    if (line.find(" command ") == std::string::npos) continue;
    ++performed;
    EXPECT_NE(line.find(" command 102 over MQTT: confirmed"), std::string::npos) << line;
  }
  EXPECT_EQ(performed, 1u) << result.err;
}

TEST(Mqtt, EachUnitHasItsTopicsItsCommandsAndItsLastWill) {
  SKIP_WITHOUT_BROKER();
  Broker broker;
  Subscriber subscriber(broker.port, "kvhost/#");
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  SimulatorProcess simulator({"--slaves", "1,2"});
  ASSERT_FALSE(simulator.port.empty());
  // Both units are polled by one process over one simulated line; the commands below go to slave 2
  // only, and slave 1 serves as the control that must stay as it was.
  PollProcess poll(simulator.port, {"--slave", "1,2", "--mqtt", broker.url(), "--site", "site-1",
                                    "--mqtt-command"});
  const auto drain = [&] { poll.drain(); };
  ASSERT_TRUE(
      subscriber.wait_for(count_on("kvhost/site-1/slave-1/state", 1), kMessageTimeout, drain));
  ASSERT_TRUE(
      subscriber.wait_for(count_on("kvhost/site-1/slave-2/state", 1), kMessageTimeout, drain));

  subscriber.publish("kvhost/site-1/slave-2/set", R"({"action": "off"})");
  ASSERT_TRUE(subscriber.wait_for(payload_on("kvhost/site-1/slave-2/set/result", "confirmed"),
                                  kMessageTimeout, drain));
  // Searches the raw JSON text, which relies on kvhost writing no space after the colon.
  const auto switched_off = [](const std::string& state) {
    return state.find("\"unit_on_off\":\"关机\"") != std::string::npos;
  };
  ASSERT_TRUE(subscriber.wait_for(
      [&](const std::vector<Message>& messages) {
        return std::any_of(messages.begin(), messages.end(), [&](const Message& m) {
          return m.topic == "kvhost/site-1/slave-2/state" && switched_off(m.payload);
        });
      },
      kMessageTimeout, drain));
  // A set point to a tenth, as a climate card sends it.
  subscriber.publish("kvhost/site-1/slave-2/set", R"({"action": "temperature", "value": 22.5})");
  // The switch-off above was the first answer on this topic, so the set point's answer is the
  // second.
  ASSERT_TRUE(
      subscriber.wait_for(count_on("kvhost/site-1/slave-2/set/result", 2), kMessageTimeout, drain));
  EXPECT_EQ(subscriber.payloads("kvhost/site-1/slave-2/set/result").back(), "confirmed");
  // The simulated unit starts with a set point of 23.0, as the first test checks, so a state with
  // 22.5 can only follow from the command.
  ASSERT_TRUE(subscriber.wait_for(
      [&](const std::vector<Message>& messages) {
        return std::any_of(messages.begin(), messages.end(), [&](const Message& m) {
          return m.topic == "kvhost/site-1/slave-2/state" &&
                 m.payload.find("\"temperature_set_point\":22.5") != std::string::npos;
        });
      },
      kMessageTimeout, drain));
  // Another round, so that slave 1 is seen again after the command.
  const std::size_t seen = subscriber.payloads("kvhost/site-1/slave-1/state").size();
  ASSERT_TRUE(subscriber.wait_for(count_on("kvhost/site-1/slave-1/state", seen + 1),
                                  kMessageTimeout, drain));
  EXPECT_FALSE(switched_off(subscriber.payloads("kvhost/site-1/slave-1/state").back()));
  // An empty result topic shows that the messages for slave 2 were not answered in the name of
  // slave 1 as well.
  EXPECT_TRUE(subscriber.payloads("kvhost/site-1/slave-1/set/result").empty());

  // One connection, one last will: kvhost's own availability.
  poll.stop(SIGKILL);
  EXPECT_TRUE(
      subscriber.wait_for(payload_on("kvhost/site-1/availability", "offline"), kMessageTimeout));
}

TEST(Mqtt, CommandsAreRefusedUnlessEnabledAndTheBrokerMayComeAndGo) {
  SKIP_WITHOUT_BROKER();
  Broker broker;
  // Held by pointer so that it can be dropped before the broker stops and made anew afterwards.
  // The filter "#" takes in the topics whatever their prefix.
  auto subscriber = std::make_unique<Subscriber>(broker.port, "#");
  ASSERT_TRUE(subscriber->connected(kStartTimeout));
  SimulatorProcess simulator;
  // Runs without --mqtt-command, so commands are off. The prefix has a slash of its own and so
  // adds two levels, giving topics such as site/room/site-1/slave-1/state.
  PollProcess poll(simulator.port,
                   {"--mqtt", broker.url(), "--site", "site-1", "--mqtt-prefix", "site/room"});
  const auto drain = [&] { poll.drain(); };
  ASSERT_TRUE(
      subscriber->wait_for(count_on("site/room/site-1/slave-1/state", 1), kMessageTimeout, drain));

  // Nobody listens on the set topic: no answer, no command.
  subscriber->publish("site/room/site-1/slave-1/set", R"({"action": "off"})");
  // To show that nothing comes, the wait has to run its full 2 s. At a cycle every 0.3 s that is
  // about six cycles in which an answer could have been sent.
  EXPECT_FALSE(subscriber->wait_for(count_on("site/room/site-1/slave-1/set/result", 1), 2s, drain));

  // The broker goes away for a while; polling goes on and publishing resumes afterwards.
  subscriber.reset();
  broker.stop();
  const auto outage = std::chrono::steady_clock::now();
  // kvhost goes on writing while the broker is down, so its output is still drained; a plain sleep
  // of 2 s would leave the pipe unread.
  while (std::chrono::steady_clock::now() - outage < 2s) {
    drain();
    std::this_thread::sleep_for(50ms);
  }
  broker.start();
  subscriber = std::make_unique<Subscriber>(broker.port, "site/room/site-1/slave-1/state");
  ASSERT_TRUE(subscriber->connected(kStartTimeout));
  // A retained state may be handed out by the broker as soon as the subscriber joins and proves
  // nothing about kvhost, so only live messages count. Two of them show that publishing goes on
  // after the reconnection. The limit is longer than usual because kvhost first has to find the
  // broker again.
  const bool resumed = subscriber->wait_for(
      [](const std::vector<Message>& messages) {
        return std::count_if(messages.begin(), messages.end(),
                             [](const Message& m) { return !m.retained; }) >= 2;
      },
      60s, drain);

  // Stopped before the result of the wait is asserted, so that kvhost's log is at hand for the
  // failure message.
  const ProcessResult result = poll.stop(SIGTERM);
  ASSERT_TRUE(resumed) << subscriber->messages().size() << " messages; " << result.err;
  EXPECT_EQ(result.status, 0) << result.err;
  // The log must show no command, although one was published, and no failure, although the broker
  // was away; the loss of the connection itself must be reported.
  EXPECT_EQ(result.err.find(" command "), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find(" failed"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("lost; reconnecting"), std::string::npos) << result.err;
  // Cycles went on during the outage: about one every 0.3 s for at least 2 s.
  const std::vector<std::string> lines = lines_of(result.err);
  const auto completed = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(" completed in ") != std::string::npos;
  });
  EXPECT_GE(completed, 6) << result.err;
}

TEST(Mqtt, UserAndPasswordComeFromTheSettingsFileAndAreNeverShown) {
  SKIP_WITHOUT_BROKER();
  // This password, the wrong one and the one given as a flag share the same first three
  // characters, so one search for that prefix below finds a leak of either password from the
  // settings files.
  const Broker::User user{"kvhost", "pw-7120-secret"};
  Broker broker(user);
  Subscriber subscriber(broker.port, "kvhost/#", user);
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  SimulatorProcess simulator;

  char folder[] = "/tmp/kvhost-mqtt-XXXXXX";
  // mkdtemp writes the name it chose over the X's, so folder has to be a writable array and not a
  // pointer to a literal.
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string settings = std::string(folder) + "/settings.json";
  const std::string wrong = std::string(folder) + "/wrong.json";
  // The stream is a temporary: it is flushed and closed at the end of the statement, so the file
  // is complete before kvhost reads it.
  std::ofstream(settings) << R"({"mqtt-username": "kvhost", "mqtt-password": "pw-7120-secret"})";
  std::ofstream(wrong) << R"({"mqtt-username": "kvhost", "mqtt-password": "pw-wrong-guess"})";
  // The two modes are part of the test. 0600 keeps the file to its owner and must bring no
  // warning; 0644 lets others read it and must bring the advice to chmod it. An explicit chmod is
  // needed because the mode of a new file depends on the umask.
  chmod(settings.c_str(), 0600);
  chmod(wrong.c_str(), 0644);

  const auto poll_with = [&](const std::string& file, const char* cycles) {
    // run() returns only when kvhost has ended, so the number of cycles bounds each run.
    // --settings stands before the subcommand, the other options after it.
    return run(kvhost({"--settings", file, "poll", "--plugin", kPluginPath, "--port",
                       simulator.port, "--timeout-ms", "3000", "--interval", "0.5", "--cycles",
                       cycles, "--mqtt", broker.url(), "--site", "site-1"}));
  };
  const ProcessResult good = poll_with(settings, "3");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(subscriber.wait_for(count_on("kvhost/site-1/slave-1/state", 1), kMessageTimeout));
  // Long enough for the broker's refusal to come in.
  const ProcessResult refused = poll_with(wrong, "8");
  EXPECT_EQ(refused.status, 0) << "polling goes on without the broker: " << refused.err;
  EXPECT_NE(refused.err.find("refused the connection"), std::string::npos) << refused.err;
  EXPECT_EQ(good.err.find("chmod 600"), std::string::npos) << good.err;
  EXPECT_NE(refused.err.find("holds the MQTT password and others may read it; chmod 600 it"),
            std::string::npos)
      << refused.err;
  // Looks through both outputs of both runs, since a password could show up in the normal output
  // as well as in an error about the refused login.
  for (const ProcessResult* result : {&good, &refused}) {
    EXPECT_EQ(result->err.find("pw-"), std::string::npos) << result->err;
    EXPECT_EQ(result->out.find("pw-"), std::string::npos);
  }

  // Never from a flag.
  const ProcessResult flag =
      run(kvhost({"poll", "--port", simulator.port, "--mqtt", broker.url(), "--site", "site-1",
                  "--mqtt-password", "pw-on-the-command-line"}));
  // Status 2 is kvhost's answer to a command line it does not take, unlike a broker's refusal,
  // after which the runs above still end with 0.
  EXPECT_EQ(flag.status, 2) << flag.err;
  // The files go first, since rmdir removes only an empty folder.
  std::remove(settings.c_str());
  std::remove(wrong.c_str());
  rmdir(folder);
}

TEST(Mqtt, AUnitThatStopsAnsweringGoesOfflineAndItsValuesAreWithdrawn) {
  SKIP_WITHOUT_BROKER();
  Broker broker;
  Subscriber subscriber(broker.port, "kvhost/#");
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  SimulatorProcess simulator;
  // With no retries and the short timeout of 300 ms below, the unanswered requests fail quickly
  // and the unit goes offline well within the wait.
  std::vector<std::string> options{"--mqtt", broker.url(), "--site", "site-1", "--retries", "0"};
  // The port is chosen here and passed to kvhost, so that the test knows where to fetch the
  // metrics.
  const int metrics_port = free_port();
  options.insert(options.end(), {"--metrics-listen", std::to_string(metrics_port)});
  PollProcess poll(simulator.port, options, "300");
  const auto drain = [&] { poll.drain(); };
  // Being online is waited for first; otherwise an "offline" could come from a unit that had never
  // answered, and there would be no values to withdraw.
  ASSERT_TRUE(subscriber.wait_for(payload_on("kvhost/site-1/slave-1/availability", "online"),
                                  kMessageTimeout, drain));
  simulator.pause();  // every cycle times out from now on
  ASSERT_TRUE(subscriber.wait_for(payload_on("kvhost/site-1/slave-1/availability", "offline"),
                                  kMessageTimeout, drain));
  const std::optional<std::string> body = http_get(metrics_port, "/metrics");
  ASSERT_TRUE(body);
  // The unit's own series stays and says 0, while its temperature and alarms are left out
  // altogether, so a reader can tell "down" from "unknown". The line break in the searched text
  // makes sure that the value is 0 and not merely begins with it.
  EXPECT_NE(body->find("kvhost_unit_up{site=\"site-1\",unit=\"slave-1\"} 0\n"), std::string::npos)
      << *body;
  EXPECT_EQ(body->find("kvhost_indoor_temperature_celsius{site=\"site-1\","), std::string::npos)
      << "not served as current";
  EXPECT_EQ(body->find("kvhost_alarm{site=\"site-1\","), std::string::npos);
  const ProcessResult result = poll.stop(SIGTERM);
  EXPECT_NE(result.err.find("unit slave-1 (slave 1) is offline"), std::string::npos) << result.err;
}

TEST(Mqtt, TlsWithTheSitesCaAndNotWithoutIt) {
  SKIP_WITHOUT_BROKER();
  if (access("/usr/bin/openssl", X_OK) != 0) {
    GTEST_SKIP() << "the openssl tool is missing; scripts/deps.sh installs it";
  }
  // No user, but TLS: the broker's certificate comes from a CA made for the test, so a client has
  // to be given ca_file() to accept it.
  Broker broker(std::nullopt, true);
  Subscriber subscriber(broker.port, "kvhost/#", std::nullopt, broker.ca_file());
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  SimulatorProcess simulator;
  const auto poll_with = [&](std::vector<std::string> options) {
    std::vector<std::string> arguments{"poll",         "--plugin",     kPluginPath, "--port",
                                       simulator.port, "--timeout-ms", "3000",      "--interval",
                                       "0.5",          "--cycles",     "4",         "--mqtt",
                                       broker.url(),   "--site",       "site-1"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return run(kvhost(arguments));
  };
  // The counterpart to the run without a CA file: the same arguments apart from --mqtt-cafile, so
  // a difference in the outcome is down to that option.
  const ProcessResult trusted = poll_with({"--mqtt-cafile", broker.ca_file()});
  EXPECT_EQ(trusted.status, 0) << trusted.err;
  EXPECT_TRUE(subscriber.wait_for(count_on("kvhost/site-1/slave-1/state", 1), kMessageTimeout));

  // The system's CAs do not know the test's CA: no connection, polling goes on.
  const std::size_t states = subscriber.payloads("kvhost/site-1/slave-1/state").size();
  const ProcessResult untrusted = poll_with({});
  EXPECT_EQ(untrusted.status, 0) << untrusted.err;
  EXPECT_NE(untrusted.err.find("cannot connect"), std::string::npos) << untrusted.err;
  // kvhost has already ended here, so a second is enough for a message still under way to show up.
  EXPECT_FALSE(subscriber.wait_for(count_on("kvhost/site-1/slave-1/state", states + 1), 1s));
}

// A broker that takes only clients with a certificate of the site's CA.
TEST(Mqtt, ClientCertificatesForABrokerThatAsksForThem) {
  SKIP_WITHOUT_BROKER();
  if (access("/usr/bin/openssl", X_OK) != 0) {
    GTEST_SKIP() << "the openssl tool is missing; scripts/deps.sh installs it";
  }
  // The third argument makes the broker ask its clients for a certificate too, so the test's own
  // subscriber below needs one with its key, just like kvhost.
  Broker broker(std::nullopt, true, true);
  Subscriber subscriber(broker.port, "kvhost/#", std::nullopt, broker.ca_file(),
                        broker.client_certificate(), broker.client_key());
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  SimulatorProcess simulator;
  const auto poll_with = [&](std::vector<std::string> options) {
    std::vector<std::string> arguments{
        "poll",          "--plugin",     kPluginPath, "--port",
        simulator.port,  "--timeout-ms", "3000",      "--interval",
        "0.5",           "--cycles",     "4",         "--mqtt",
        broker.url(),    "--site",       "site-1",    "--mqtt-cafile",
        broker.ca_file()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return run(kvhost(arguments));
  };
  // The CA file is given in each of the three runs; only the client's certificate and key vary, so
  // the failures below are about those.
  const ProcessResult with = poll_with(
      {"--mqtt-certfile", broker.client_certificate(), "--mqtt-keyfile", broker.client_key()});
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_TRUE(subscriber.wait_for(count_on("kvhost/site-1/slave-1/state", 1), kMessageTimeout));

  const std::size_t states = subscriber.payloads("kvhost/site-1/slave-1/state").size();
  const ProcessResult without = poll_with({});
  EXPECT_EQ(without.status, 0) << "polling goes on without the broker: " << without.err;
  EXPECT_NE(without.err.find("MQTT"), std::string::npos) << without.err;
  EXPECT_FALSE(subscriber.wait_for(count_on("kvhost/site-1/slave-1/state", states + 1), 1s));

  // A certificate is of no use without its key, and kvhost can tell this from the command line
  // alone. It ends with status 2 and names the missing option, where a refusal by the broker
  // leaves polling going and the status 0.
  const ProcessResult half = poll_with({"--mqtt-certfile", broker.client_certificate()});
  EXPECT_EQ(half.status, 2) << half.err;
  EXPECT_NE(half.err.find("--mqtt-keyfile"), std::string::npos) << half.err;
}

// A retained "set" would run again at every reconnection: one that waits on the broker when
// kvhost subscribes, and one published live with the flag, are both refused, each with a line.
TEST(Mqtt, RetainedSetMessagesAreNeverPerformed) {
  SKIP_WITHOUT_BROKER();
  Broker broker;
  Subscriber subscriber(broker.port, "kvhost/#");
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  // Published with the retain flag while kvhost is not yet running, so the broker stores it and
  // hands it out when kvhost subscribes.
  subscriber.publish("kvhost/site-1/slave-1/set", R"({"action": "off"})", true);
  SimulatorProcess simulator;
  PollProcess poll(simulator.port, {"--mqtt", broker.url(), "--site", "site-1", "--mqtt-command"});
  const auto drain = [&] { poll.drain(); };
  // Two states show that kvhost has its connection and is polling before the next message is sent,
  // so that one reaches a running program and not one that is starting.
  ASSERT_TRUE(
      subscriber.wait_for(count_on("kvhost/site-1/slave-1/state", 2), kMessageTimeout, drain));
  subscriber.publish("kvhost/site-1/slave-1/set", R"({"action": "off"})", true);
  ASSERT_TRUE(
      subscriber.wait_for(count_on("kvhost/site-1/slave-1/set/result", 1), kMessageTimeout, drain));
  // A live command after them is performed, and is the only one.
  subscriber.publish("kvhost/site-1/slave-1/set", R"({"action": "temperature", "value": 22.5})");
  ASSERT_TRUE(
      subscriber.wait_for(count_on("kvhost/site-1/slave-1/set/result", 2), kMessageTimeout, drain));
  // The whole list is compared in order, so an answer beyond these two, or a confirmation ahead of
  // the rejection, fails the test.
  EXPECT_EQ(subscriber.payloads("kvhost/site-1/slave-1/set/result"),
            (std::vector<std::string>{"rejected", "confirmed"}));
  const ProcessResult result = poll.stop(SIGTERM);
  // Looks at the states of the whole run and not just the last one, since a unit switched off for
  // a moment would already mean that a retained message was performed.
  for (const std::string& state : subscriber.payloads("kvhost/site-1/slave-1/state")) {
    EXPECT_NE(state.find("\"unit_on_off\":\"开机\""), std::string::npos) << "never switched off";
  }
  const std::vector<std::string> lines = lines_of(result.err);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("MQTT set message refused: retained") !=
                                   std::string::npos;
                          }),
            1)
      << result.err;
  // Command 102 is how the log names a switch-off, as the first test shows. The confirmed set
  // point may appear in the log, so only this number is ruled out.
  EXPECT_EQ(result.err.find(" command 102 "), std::string::npos) << result.err;
}

// A flood of refused "set" messages is one line, then a count, not a line each.
TEST(Mqtt, AFloodOfRefusedSetMessagesIsOneLineAndACount) {
  SKIP_WITHOUT_BROKER();
  // The number is repeated in the text searched for at the end of the test; change both together.
  constexpr int kFlood = 2000;
  Broker broker;
  Subscriber subscriber(broker.port, "kvhost/#");
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  SimulatorProcess simulator;
  PollProcess poll(simulator.port, {"--mqtt", broker.url(), "--site", "site-1", "--mqtt-command"});
  const auto drain = [&] { poll.drain(); };
  ASSERT_TRUE(
      subscriber.wait_for(count_on("kvhost/site-1/slave-1/state", 2), kMessageTimeout, drain));
  for (int i = 0; i < kFlood; ++i) subscriber.publish("kvhost/site-1/slave-1/set", "not a command");
  // The answers are not condensed: each of the 2000 messages gets its own result. Only the log is
  // kept short.
  ASSERT_TRUE(subscriber.wait_for(count_on("kvhost/site-1/slave-1/set/result", kFlood),
                                  kMessageTimeout, drain));
  const ProcessResult result = poll.stop(SIGTERM);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> refused;
  for (const std::string& line : lines_of(result.err)) {
    if (line.find("MQTT set message refused") != std::string::npos) refused.push_back(line);
  }
  // Two lines: the first refusal as it happened and the later one with the count. This has to be
  // an ASSERT, because both elements are used below.
  ASSERT_EQ(refused.size(), 2u) << result.err;
  // Cuts the first line from "MQTT set message refused" onwards and looks for that text in the
  // second, at the same position. The second line thus repeats the first in full before its count.
  EXPECT_EQ(refused[1].find(refused[0].substr(refused[0].find("MQTT set message refused"))),
            refused[0].find("MQTT set message refused"))
      << refused[1];
  // The count is that of the whole flood, including the message that had a line of its own.
  EXPECT_NE(refused[1].find(" (repeated 2000 times in the last "), std::string::npos) << refused[1];
}

// A run of one round with discovery: every config of every unit is at the broker when kvhost
// has ended (Home Assistant's 417 a unit), before the last words. (Two units: the test's
// broker queues at most 1,020 messages for the subscriber that reads them afterwards.)
TEST(Mqtt, ABoundedRunSendsEveryDiscoveryConfigBeforeItEnds) {
  SKIP_WITHOUT_BROKER();
  Broker broker;
  TcpSimulatorProcess simulator({"--slaves", "1,2"});
  ASSERT_GT(simulator.port, 0);
  // Ends by itself after one cycle, without a signal, so whatever was still waiting to be sent has
  // to go out as part of the normal end.
  const ProcessResult ran = run(with_plugin({"poll", "--tcp", simulator.address, "--slave", "1,2",
                                             "--cycles", "1", "--format", "none", "--mqtt",
                                             broker.url(), "--mqtt-command", "--mqtt-discovery"}));
  EXPECT_EQ(ran.status, 0) << ran.err;
  // What the broker kept: retained messages come to a new subscriber at once.
  Subscriber retained(broker.port, "homeassistant/#");
  ASSERT_TRUE(retained.connected(kStartTimeout));
  // The outcome of the wait is left unused, because the comparison that follows fails with the
  // number that did arrive, which says more.
  retained.wait_for([](const std::vector<Message>& messages) { return messages.size() >= 834; },
                    kMessageTimeout);
  EXPECT_EQ(retained.messages().size(), 834u) << "2 units of 417 configs";
}

// Reads the largest resident memory the process has had so far, from a line such as "VmHWM:
// 5120 kB": the label is six characters long, and stol skips the blanks and stops before the unit.
// The peak, unlike the current size, still shows a buffer that has been freed again. Without such
// a line, or once the process is gone, the result is empty.
std::optional<long> peak_kilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

// A message far over the size of a "set" never reaches kvhost's memory: the broker, told the
// largest packet kvhost takes, does not send it. Commands after it go on.
TEST(Mqtt, AnOversizedSetMessageIsNeverCopied) {
  SKIP_WITHOUT_BROKER();
  Broker broker;
  // "+/#" takes in the topics right below slave-1 and those deeper down, so set/result is
  // included.
  Subscriber subscriber(broker.port, "kvhost/site-1/slave-1/+/#");
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  SimulatorProcess simulator;
  // Started directly and not through PollProcess: with --format none there are no views to send to
  // /dev/null, and poll.id() is the process whose memory is measured.
  Process poll(
      kvhost({"poll", "--plugin", kPluginPath, "--port", simulator.port, "--format", "none",
              "--interval", "0.3", "--mqtt", broker.url(), "--site", "site-1", "--mqtt-command"}));
  Subscriber state(broker.port, "kvhost/site-1/slave-1/state");
  // Two states first, so that the memory needed for starting, loading the plugin and connecting is
  // already part of the peak and is not charged to the message.
  ASSERT_TRUE(state.wait_for(count_on("kvhost/site-1/slave-1/state", 2), kMessageTimeout));
  const std::optional<long> before = peak_kilobytes(poll.id());
  ASSERT_TRUE(before);
  // 50 << 20 is 52,428,800 blanks between the braces, 50 MiB. That is five times the growth
  // allowed below, so even one copy in kvhost's memory would stand out.
  subscriber.publish("kvhost/site-1/slave-1/set", "{" + std::string(50 << 20, ' ') + "}");
  subscriber.publish("kvhost/site-1/slave-1/set", R"({"action": "temperature", "value": 22.5})");
  // Only one answer is expected for the two messages, and it is "confirmed": the large one is not
  // even rejected, as it does not arrive.
  ASSERT_TRUE(
      subscriber.wait_for(count_on("kvhost/site-1/slave-1/set/result", 1), kMessageTimeout));
  EXPECT_EQ(subscriber.payloads("kvhost/site-1/slave-1/set/result"),
            std::vector<std::string>{"confirmed"});
  const std::optional<long> after = peak_kilobytes(poll.id());
  ASSERT_TRUE(after);
  // Both numbers are in kB, so the limit of 10 * 1024 is 10 MiB; it leaves room for the ordinary
  // growth of a few more cycles.
  EXPECT_LT(*after - *before, 10 * 1024) << *before << " kB before, " << *after << " kB after";
  poll.send_signal(SIGTERM);
  EXPECT_EQ(poll.wait(20s).status, 0);
}

// Home Assistant's view: every entity's config, its templates rendered with Jinja2 on the
// messages kvhost published (tests/app/ha_discovery_check.py), the values those of the
// simulated unit; the switch and the set point, used as Home Assistant sends them, reach it.
TEST(Mqtt, HomeAssistantFindsEveryEntityAndItsCommandsReachTheUnit) {
  SKIP_WITHOUT_BROKER();
  // Tries the import itself, so that a missing interpreter and a missing module both lead to the
  // skip.
  if (run({"/usr/bin/python3", "-c", "import jinja2"}).status != 0) {
    GTEST_SKIP() << "Debian's python3-jinja2 is missing; scripts/deps.sh installs it";
  }
  Broker broker;
  Subscriber subscriber(broker.port, "#");
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  SimulatorProcess simulator;
  PollProcess poll(simulator.port, {"--mqtt", broker.url(), "--site", "site-1", "--mqtt-command",
                                    "--mqtt-discovery"});
  const auto drain = [&] { poll.drain(); };
  // Counts the messages whose topic begins with the discovery prefix; rfind with position 0 can
  // match only at the start.
  const auto configs = [](const std::vector<Message>& messages) {
    return std::count_if(messages.begin(), messages.end(),
                         [](const Message& m) { return m.topic.rfind("homeassistant/", 0) == 0; });
  };
  // 315 points, 97 alarms, the alarm summary, the last cycle, the switch and two set points.
  ASSERT_TRUE(subscriber.wait_for(
      [&](const std::vector<Message>& messages) { return configs(messages) >= 417; },
      kMessageTimeout, drain));
  ASSERT_TRUE(
      subscriber.wait_for(count_on("kvhost/site-1/slave-1/alarms", 1), kMessageTimeout, drain));
  ASSERT_TRUE(subscriber.wait_for(count_on("kvhost/site-1/slave-1/availability", 1),
                                  kMessageTimeout, drain));
  // A cycle that completes while the configs wait for their acknowledgements publishes no
  // state: the next one does.
  ASSERT_TRUE(
      subscriber.wait_for(count_on("kvhost/site-1/slave-1/state", 1), kMessageTimeout, drain));
  // The wait above asks for at least 417; this asks for exactly that many, so a config sent twice
  // would show. The sum is 315 + 97 + 1 + 1 + 1 + 2.
  EXPECT_EQ(configs(subscriber.messages()), 417);

  TemporaryFolder folder;
  const std::string file = folder.path + "/messages.json";
  // Writes the latest payload of each topic to a file, as one JSON object, and lets the script
  // judge it for the given phase. Later messages overwrite earlier ones of the same topic, so the
  // file holds what a client would know at this moment.
  const auto judge = [&](const char* phase) {
    Json::Value latest(Json::objectValue);
    for (const Message& message : subscriber.messages()) latest[message.topic] = message.payload;
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    // The temporary stream closes at the end of the statement, so the script finds a complete
    // file.
    std::ofstream(file) << Json::writeString(writer, latest);
    return run({"/usr/bin/python3", std::string(kSourceDir) + "/tests/app/ha_discovery_check.py",
                file, phase});
  };
  // Besides its verdict in the exit status, this phase prints the commands to send, one a line, as
  // topic, tab and payload. There must be two, for the switch and the set point.
  const ProcessResult before = judge("before");
  ASSERT_EQ(before.status, 0) << before.err;
  const std::vector<std::string> commands = lines_of(before.out);
  ASSERT_EQ(commands.size(), 2u) << before.out;
  for (const std::string& command : commands) {
    const std::size_t tab = command.find('\t');
    subscriber.publish(command.substr(0, tab), command.substr(tab + 1));
  }
  // Both changes must show in the same state, so a state from between the two commands does not
  // end the wait.
  ASSERT_TRUE(subscriber.wait_for(
      [](const std::vector<Message>& messages) {
        return std::any_of(messages.begin(), messages.end(), [](const Message& m) {
          return m.topic == "kvhost/site-1/slave-1/state" &&
                 m.payload.find("\"temperature_set_point\":22.5") != std::string::npos &&
                 m.payload.find("\"unit_on_off\":\"关机\"") != std::string::npos;
        });
      },
      kMessageTimeout, drain));
  EXPECT_EQ(subscriber.payloads("kvhost/site-1/slave-1/set/result"),
            (std::vector<std::string>{"confirmed", "confirmed"}));
  // The messages since then are in the list now, so the same check runs on the state with the unit
  // switched off and the new set point.
  const ProcessResult after = judge("after");
  EXPECT_EQ(after.status, 0) << after.err;
  poll.stop(SIGTERM);
}

// A run of one cycle whose broker answers only after the cycle has completed (it is stopped
// while kvhost starts and goes on 200 ms later, within the 0.7 s the outputs have at the end):
// the cycle's state and alarms still reach it, then the last words.
TEST(Mqtt, AOneCycleRunReachesABrokerThatAnswersLate) {
  SKIP_WITHOUT_BROKER();
  Broker broker;
  Subscriber subscriber(broker.port, "kvhost/#");
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  SimulatorProcess simulator;
  // Halted only after the subscriber has connected, which needs an answering broker, and before
  // kvhost starts, so that its connection attempt meets a silent one.
  broker.pause();
  Process poll(kvhost({"poll", "--plugin", kPluginPath, "--port", simulator.port, "--cycles", "1",
                       "--format", "none", "--mqtt", broker.url(), "--site", "site-1"}));
  std::this_thread::sleep_for(200ms);
  broker.resume();
  const ProcessResult result = poll.wait(20s);
  EXPECT_EQ(result.status, 0) << result.err;
  // This is the last message of the run, so once it is here the state and the alarms sent before
  // it can be counted without more waiting.
  ASSERT_TRUE(
      subscriber.wait_for(payload_on("kvhost/site-1/availability", "offline"), kMessageTimeout));
  const std::vector<std::string> states = subscriber.payloads("kvhost/site-1/slave-1/state");
  ASSERT_EQ(states.size(), 1u) << result.err;
  EXPECT_EQ(json_of(states.front())["indoor_temperature"].asDouble(), 23.5);
  EXPECT_EQ(alarms_without_since(subscriber.payloads("kvhost/site-1/slave-1/alarms")),
            std::vector<std::string>{"{\"filter_clogged\":\"滤网堵塞\"}"});
  // "online" too where the cycle took longer than the broker (an emulator): "offline" last.
  const std::vector<std::string> availability =
      subscriber.payloads("kvhost/site-1/slave-1/availability");
  // Must be an ASSERT: back() on an empty list is undefined.
  ASSERT_FALSE(availability.empty());
  EXPECT_EQ(availability.back(), "offline");
}

// The time an alarm was raised comes from the history database's alarm log: a restart keeps
// it, where kvhost without a history can only say when it first saw the alarm.
TEST(Mqtt, AnAlarmKeepsTheTimeItWasRaisedAcrossARestart) {
  SKIP_WITHOUT_BROKER();
  Broker broker;
  Subscriber subscriber(broker.port, "kvhost/site-1/slave-1/alarms");
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  SimulatorProcess simulator;
  TemporaryFolder folder;
  // Runs kvhost for a single cycle with the given options and returns the time it names for the
  // clogged filter. Each call is a fresh process, so two calls in a row make a restart.
  const auto poll_once = [&](std::vector<std::string> options) {
    std::vector<std::string> arguments{
        "poll",     "--plugin", kPluginPath, "--port",     simulator.port, "--cycles", "1",
        "--format", "none",     "--mqtt",    broker.url(), "--site",       "site-1"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // Earlier messages stay in the list, so the number before the run is noted and one more is
    // waited for; back() is then sure to be from this run.
    const std::size_t seen = subscriber.payloads("kvhost/site-1/slave-1/alarms").size();
    const ProcessResult result = run(kvhost(arguments));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(
        subscriber.wait_for(count_on("kvhost/site-1/slave-1/alarms", seen + 1), kMessageTimeout));
    return json_of(subscriber.payloads("kvhost/site-1/slave-1/alarms")
                       .back())["since"]["filter_clogged"]
        .asString();
  };
  const std::string history = folder / "site.db";
  const std::string first = poll_once({"--history", history});
  // The times are written in whole seconds. Waiting 1.1 s makes a time taken anew differ from the
  // first; without it the comparison below could succeed even if the history were ignored.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(poll_once({"--history", history}), first);
  EXPECT_NE(poll_once({}), first) << "without the history, the time kvhost first saw it";
}

// In process: the simulated unit raises an alarm between two cycles.
TEST(Mqtt, AlarmsArePublishedOnStartAndWhenTheSetChanges) {
  SKIP_WITHOUT_BROKER();
  Broker broker;
  Subscriber subscriber(broker.port, "kvhost/#");
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  sim::BackgroundSimulator simulator({});
  app::HostSession session(setup_on(simulator));
  // open_line() gives a value that tests true on failure, hence the ASSERT_FALSE.
  ASSERT_FALSE(session.open_line());
  app::CommandQueue commands;
  app::MqttOptions options;
  options.site = "site-1";
  std::string error;
  // The sink gets a pointer to the queue, so commands is declared before it and is destroyed after
  // it.
  app::MqttSink sink(options, *app::parse_mqtt_url(broker.url(), error), &commands);
  sink.connect_unit("unit-a");
  sink.start();
  ASSERT_TRUE(subscriber.wait_for([&](const std::vector<Message>&) { return true; },
                                  1s));  // let the link connect

  // One poll cycle by hand: reads the unit, then passes the record and the view to the sink, which
  // publishes from them. The capture keeps what the plugin prints out of the test's output. A
  // failed ASSERT in here leaves only the lambda, not the test.
  const auto cycle = [&] {
    CapturedStdout plugin_lines;
    ASSERT_TRUE(session.poll_cycle().completed);
    const std::string view = session.view_text().value_or("");
    const auto now = std::chrono::system_clock::now();
    sink.cycle_completed({"unit-a", 1, now, now, session.services().latest_record(), view});
  };
  const std::string alarms = "kvhost/site-1/unit-a/alarms";
  // Repeats the cycle until a first state arrives, since one that completes before the link is up
  // need not be published. 40 tries of up to 250 ms make about 10 s at most.
  for (int i = 0; i < 40 && subscriber.payloads("kvhost/site-1/unit-a/state").empty(); ++i) {
    cycle();
    subscriber.wait_for(count_on("kvhost/site-1/unit-a/state", 1), 250ms);
  }
  cycle();
  // This second state comes from a cycle in which the alarms were the same, so the single alarms
  // message checked next shows that an unchanged set is not sent again.
  ASSERT_TRUE(subscriber.wait_for(count_on("kvhost/site-1/unit-a/state", 2), kMessageTimeout));
  EXPECT_EQ(alarms_without_since(subscriber.payloads(alarms)),
            std::vector<std::string>{"{\"filter_clogged\":\"滤网堵塞\"}"});

  // Holding register 115 is the status of auxiliary alarm 1.
  {
    CapturedStdout plugin_lines;
    EXPECT_EQ(session.command(kWriteRegister, {115, 0, 1, 0}).outcome,
              app::CommandOutcome::confirmed);
  }
  // The changed register shows only once it is polled, so a cycle has to follow before a second
  // alarms message can be expected.
  cycle();
  ASSERT_TRUE(subscriber.wait_for(count_on(alarms, 2), kMessageTimeout));
  EXPECT_EQ(alarms_without_since(subscriber.payloads(alarms)).back(),
            "{\"auxiliary_alarm_input_1\":\"辅助报警1\",\"filter_clogged\":\"滤网堵塞\"}");

  sink.unit_availability("unit-a", false);
  ASSERT_TRUE(subscriber.wait_for(payload_on("kvhost/site-1/unit-a/availability", "offline"),
                                  kMessageTimeout));
  // Going offline changes the availability alone; it sends no further alarms message.
  EXPECT_EQ(subscriber.payloads(alarms).size(), 2u);
}

TEST(Mqtt, SetMessagesAndUrls) {
  struct SetCase {
    const char* payload;
    bool accepted;
    app::UnitAction action;
    long tenths;
  };
  // Values are held in tenths: 23.5 gives 235, and 22.55 is rounded to 226. A temperature may go
  // up to 6553.5, or 65535 tenths, the largest 16-bit number; a humidity only to 100. A number
  // written as a string is taken, while a boolean, a negative number, one too large for a double,
  // an unknown or repeated member and a second object are refused.
  for (const SetCase& c : {
           SetCase{R"({"action":"on"})", true, app::UnitAction::on, 0},
           SetCase{R"({"action":"off"})", true, app::UnitAction::off, 0},
           SetCase{R"({"action":"temperature","value":24})", true, app::UnitAction::temperature,
                   240},
           SetCase{R"({"action":"temperature","value":6553})", true, app::UnitAction::temperature,
                   65530},
           SetCase{R"({"action":"temperature","value":23.5})", true, app::UnitAction::temperature,
                   235},
           SetCase{R"({"action":"temperature","value":22.3})", true, app::UnitAction::temperature,
                   223},
           SetCase{R"({"action":"temperature","value":6553.5})", true, app::UnitAction::temperature,
                   65535},
           SetCase{R"({"action":"humidity","value":100})", true, app::UnitAction::humidity, 1000},
           SetCase{R"({"action":"humidity","value":100.1})", false, {}, 0},
           SetCase{R"({"action":"humidity","value":6553.5})", false, {}, 0},
           SetCase{R"({"action":"humidity","value":0})", true, app::UnitAction::humidity, 0},
           SetCase{R"({"action":"temperature","value":22.55})", true, app::UnitAction::temperature,
                   226},
           SetCase{R"({"action":"temperature","value":"23.5"})", true, app::UnitAction::temperature,
                   235},
           SetCase{R"({"action":"temperature","value":true})", false, {}, 0},
           SetCase{R"({"action":"temperature","value":1e400})", false, {}, 0},
           SetCase{R"({"action":"humidity","value":6554})", false, {}, 0},
           SetCase{R"({"action":"humidity","value":-1})", false, {}, 0},
           SetCase{R"({"action":"on","extra":1})", false, {}, 0},
           SetCase{R"({"action":"on"} {"action":"off"})", false, {}, 0},
           SetCase{R"({"action":"on","action":"off"})", false, {}, 0},
           SetCase{"null", false, {}, 0},
       }) {
    SCOPED_TRACE(c.payload);
    const app::SetMessage set = app::parse_set_message(c.payload, {});
    // An ASSERT, since the command is dereferenced below and may only be when it is there. On a
    // refusal the reason must not be empty.
    ASSERT_EQ(set.command.has_value(), c.accepted) << set.refusal;
    if (c.accepted) {
      EXPECT_EQ(set.command->action, c.action);
      EXPECT_EQ(set.command->tenths, c.tenths);
    } else {
      EXPECT_FALSE(set.refusal.empty());
    }
  }
  // Valid JSON with a valid action, but 2015 bytes long because of the blanks, so it is the length
  // alone that gets it refused.
  EXPECT_FALSE(
      app::parse_set_message("{\"action\":\"on\"" + std::string(2000, ' ') + "}", {}).command);

  struct UrlCase {
    const char* url;
    bool valid;
    const char* host;
    int port;
    bool tls;
  };
  // Without a port, mqtt means 1883 and mqtts 8883. A closing slash is allowed and the brackets of
  // an IPv6 address are taken off. Refused are a user and password in the URL, port 0, a colon
  // without a port, an empty host and any other scheme.
  for (const UrlCase& c : {
           UrlCase{"mqtt://127.0.0.1", true, "127.0.0.1", 1883, false},
           UrlCase{"mqtt://localhost:1884/", true, "localhost", 1884, false},
           UrlCase{"mqtts://broker.example:8884", true, "broker.example", 8884, true},
           UrlCase{"mqtts://[::1]", true, "::1", 8883, true},
           UrlCase{"mqtt://user:pw@host", false, "", 0, false},
           UrlCase{"mqtt://host:0", false, "", 0, false},
           UrlCase{"mqtt://host:", false, "", 0, false},
           UrlCase{"mqtt://", false, "", 0, false},
           UrlCase{"tcp://host", false, "", 0, false},
       }) {
    SCOPED_TRACE(c.url);
    std::string error;
    const std::optional<app::MqttAddress> address = app::parse_mqtt_url(c.url, error);
    ASSERT_EQ(address.has_value(), c.valid) << error;
    // For a refused URL there is no address to look at, so only the presence of an error text is
    // checked.
    if (!c.valid) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->tls, c.tls);
  }
}

}  // namespace
}  // namespace kv::test

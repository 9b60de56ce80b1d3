// The texts that the outputs write for every cycle without building a Json::Value: JSON
// numbers and strings, the MQTT state and alarms messages, and the NDJSON line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/writer.h>

#include "app/sinks/json_text.h"
#include "app/sinks/mqtt_discovery.h"
#include "app/sinks/mqtt_messages.h"
#include "app/sinks/ndjson_printer.h"
#include "app/sinks/number_text.h"
#include "app/sinks/unit_watch.h"
#include "tests/app/app_fixture.h"
#include "tests/support/records.h"
#include "view/points.h"

namespace kv::test {
namespace {

// Checks, byte for byte, the texts that the outputs build themselves: JSON numbers and strings,
// MQTT state, alarm and discovery messages, and the NDJSON line. Small helpers call one writer and
// return its text. The tests compare it with literals, with the C library's printing or with
// jsoncpp's own writer, and several parse it back. The MQTT message tests build on records with
// chosen coils raised, and one of them changes the process's time zone and has to put it back.
std::string number_text(double number) {
  std::string text;
  app::append_json_number(text, number);
  return text;
}

std::string string_text(const std::string& value) {
  std::string text;
  app::append_json_string(text, value);
  return text;
}

// A whole number keeps ".0", so 230 gives "230.0", while an exponent form gets none.
// 123456789012345.6 has sixteen digits and is rounded to fifteen; 1e15 would need sixteen before
// the point and turns to "1e+15". JSON has no NaN, hence null, and the infinities become numbers
// too large for a double.
TEST(JsonText, NumbersAsTheWriterWritesThemWithFifteenDigits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double number;
    const char* text;
  } cases[] = {
      {23.5, "23.5"},
      {230, "230.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {23.1, "23.1"},
      {655.35, "655.35"},
      {6553.5, "6553.5"},
      {65535, "65535.0"},
      {-12.25, "-12.25"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.0 / 3, "0.333333333333333"},
      {123456789012345.6, "123456789012346.0"},
      {1e15, "1e+15"},
      {nan, "null"},
      {inf, "1e+9999"},
      {-inf, "-1e+9999"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.number), c.text) << c.number;
}

// Every value of a register in whole units, tenths and hundredths: the C library's "%.15g",
// from the double and from the register's digits.
TEST(JsonText, EveryRegisterValueAsTheCLibraryPrintsIt) {
  int differences = 0;
  const struct {
    double divisor;
    unsigned char fraction_digits;
  } scales[] = {{1.0, 0}, {10.0, 1}, {100.0, 2}};
  for (const auto& scale : scales) {
    for (unsigned value = 0; value <= 65535; ++value) {
      const double number = value / scale.divisor;
      char printed[40];
      std::snprintf(printed, sizeof printed, "%.15g", number);
      char digits[app::kLongestScaled];
      const std::string scaled(digits, app::write_scaled(value, scale.fraction_digits, digits));
      std::string expected = printed;
      if (scaled != expected && ++differences <= 5) {
        ADD_FAILURE() << value << " / " << scale.divisor << " from its digits: " << scaled
                      << ", not " << expected;
      }
      if (expected.find_first_of(".e") == std::string::npos) expected += ".0";
      if (number_text(number) != expected && ++differences <= 5) {
        ADD_FAILURE() << value << " / " << scale.divisor << ": " << number_text(number) << ", not "
                      << expected;
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(JsonText, StringsKeepUtf8AndEscapeWhatJsonMust) {
  const struct {
    std::string value;
    const char* text;
  } cases[] = {
      {"crac-1", R"("crac-1")"},
      {"开机", "\"开机\""},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"a/b", R"("a/b")"},
      {"line\nnext\r\t", R"("line\nnext\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_text(c.value), c.text);
    EXPECT_EQ(json_of(string_text(c.value)).asString(), c.value);
  }
}

// A record with values in tenths, hundredths and a raised alarm (coil 79).
KV7120PD9HX2_Data_t sample_record() {
  KV7120PD9HX2_Data_t record = record_with({{56 + 79, 1}});  // coil 79: high temperature alarm
  put_u16(record, 237, 231);                                 // indoor temperature: 23.1 °C
  put_u16(record, 255, 1);                                   // suction pressure 2: 0.01 bar
  return record;
}

TEST(MqttMessages, TheStateHasEveryPointAndTheTimeInTheWritersForm) {
  const std::string message = app::state_message(sample_record(), "2026-12-18T16:20:00+01:00");
  const Json::Value state = json_of(message);
  ASSERT_TRUE(state.isObject());
  EXPECT_EQ(state.size(), 316u) << "315 points and the time";
  EXPECT_EQ(state["indoor_temperature"].asDouble(), 23.1);
  EXPECT_EQ(state["suction_pressure_2"].asDouble(), 0.01);
  EXPECT_EQ(state["high_temperature_alarm"].asString(), "告警");
  EXPECT_EQ(state["unit_on_off"].asString(), "关机");
  EXPECT_EQ(state["time"].asString(), "2026-12-18T16:20:00+01:00");
  // Byte for byte what jsoncpp's writer gives for the same object, as the message always was.
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  writer["precision"] = 15;
  // `state` was parsed from the message itself, so this checks form, not values: jsoncpp writes
  // members sorted by name and each name once, and a misplaced or repeated member, a stray space
  // or another number format would differ.
  EXPECT_EQ(message, Json::writeString(writer, state));
  EXPECT_NE(message.find(R"("indoor_temperature":23.1,)"), std::string::npos);
}

TEST(MqttMessages, AlarmsNameTheRaisedOnesByTheirLabels) {
  EXPECT_EQ(app::alarms_message(sample_record(), {}), R"({"high_temperature_alarm":"高温报警"})");
  EXPECT_EQ(app::alarms_message(record_with({}), {}), "{}");
}

// When each raised alarm was raised, among the members in the order of their names; only for
// alarms that are raised, and no member while none is.
TEST(MqttMessages, AlarmsSayWhenEachWasRaised) {
  const char* zone = std::getenv("TZ");
  // Copied before setenv, which may overwrite the text getenv points to. From then on `zone` is
  // only compared with null, to tell an unset TZ from an empty one.
  const std::string saved = zone != nullptr ? zone : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // Coil 79: high temperature alarm; coil 4: suction temperature sensor 1 fault.
  const KV7120PD9HX2_Data_t record = record_with({{56 + 79, 1}, {56 + 4, 1}});
  // 60 seconds after the epoch is 00:01:00 UTC on its first day. filter_clogged has a time but is
  // not raised in the record, so it must not appear in the message.
  const std::map<std::string, std::int64_t> since{{"high_temperature_alarm", 1797638400},
                                                  {"suction_temperature_sensor_1_fault", 60},
                                                  {"filter_clogged", 120}};
  EXPECT_EQ(app::alarms_message(record, since),
            R"({"high_temperature_alarm":"高温报警",)"
            R"("since":{"high_temperature_alarm":"2026-12-19T00:00:00+00:00",)"
            R"("suction_temperature_sensor_1_fault":"1970-01-01T00:01:00+00:00"},)"
            R"("suction_temperature_sensor_1_fault":"1#吸气温度探头故障"})");
  EXPECT_EQ(app::alarms_message(record_with({}), since), "{}");
  EXPECT_EQ(view::find_point(app::kAlarmsSince), nullptr) << "no point takes the member's name";
  if (zone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// Ids of discovery keep letters, digits and "-"; every other byte is "_" and its two hex
// digits, so that two names never share an id. Each unit's configs lie under its site's node
// and name the site's topics; its device is of the prefix, the site and the unit.
TEST(MqttDiscovery, IdsTellEveryNameApartAndCommandsAreWithdrawnWithoutCommands) {
  EXPECT_EQ(app::discovery_id("slave-1"), "slave-1");
  EXPECT_EQ(app::discovery_id("a_b"), "a_5fb");
  EXPECT_EQ(app::discovery_id("a b"), "a_20b");
  EXPECT_EQ(app::discovery_id("机房"), "_e6_9c_ba_e6_88_bf");

  std::set<std::string> topics;
  std::size_t withdrawn = 0;
  const app::DiscoveryTopics without{"site/room", "hall_2", "homeassistant", false};
  for (std::size_t i = 0; i < app::discovery_count(); ++i) {
    const app::DiscoveryMessage config = app::discovery_message(without, "机房 1", "机房 1", i);
    EXPECT_EQ(config.topic.rfind("homeassistant/", 0), 0u) << config.topic;
    EXPECT_NE(config.topic.find("/hall_2/_e6_9c_ba_e6_88_bf_201_"), std::string::npos)
        << config.topic;
    topics.insert(config.topic);
    if (config.payload.empty()) {
      ++withdrawn;
      continue;
    }
    const Json::Value parsed = json_of(config.payload);
    EXPECT_EQ(parsed["availability"][0]["topic"].asString(), "site/room/hall_2/availability");
    EXPECT_EQ(parsed["availability"][1]["topic"].asString(),
              "site/room/hall_2/机房 1/availability");
    EXPECT_EQ(parsed["device"]["identifiers"][0].asString(),
              "site_2froom_hall_5f2__e6_9c_ba_e6_88_bf_201");
    EXPECT_EQ(parsed["device"]["name"].asString(), "hall_2 机房 1");
    EXPECT_EQ(
        parsed["unique_id"].asString().rfind("site_2froom_hall_5f2__e6_9c_ba_e6_88_bf_201_", 0),
        0u);
  }
  EXPECT_EQ(topics.size(), app::discovery_count()) << "one topic per entity";
  EXPECT_EQ(withdrawn, 3u) << "the switch and the two set points take commands";
}

// Two sites with units of the same name share no config, device or entity.
TEST(MqttDiscovery, UnitsOfOneNameAtTwoSitesAreTwoDevices) {
  std::set<std::string> topics;
  std::set<std::string> ids;
  for (const char* site : {"hall-1", "hall-2"}) {
    const app::DiscoveryTopics each{"kvhost", site, "homeassistant", true};
    for (std::size_t i = 0; i < app::discovery_count(); ++i) {
      const app::DiscoveryMessage config = app::discovery_message(each, "crac-1", "crac-1", i);
      topics.insert(config.topic);
      const Json::Value parsed = json_of(config.payload);
      ids.insert(parsed["unique_id"].asString());
      ids.insert(parsed["device"]["identifiers"][0].asString() + "/" + site);
    }
  }
  EXPECT_EQ(topics.size(), 2 * app::discovery_count());
  EXPECT_EQ(ids.size(), 2 * app::discovery_count() + 2) << "an entity each and a device each";
  EXPECT_EQ(
      app::discovery_message({"kvhost", "hall-1", "homeassistant", true}, "crac-1", "crac-1", 0)
          .topic,
      "homeassistant/sensor/hall-1/crac-1_run_indication/config");
}

// Home Assistant's number entities offer what a "set" message may set: the site's limits, or
// without them the registers' and the quantities' ranges.
TEST(MqttDiscovery, TheSetPointsOfferTheSitesLimits) {
  app::SetPointLimits site;
  site.set(app::UnitAction::temperature, {160, 320});
  site.set(app::UnitAction::humidity, {300, 700});
  const struct {
    app::SetPointLimits limits;
    double temperature[2];
    double humidity[2];
  } cases[] = {{{}, {0, 6553.5}, {0, 100}}, {site, {16, 32}, {30, 70}}};
  for (const auto& c : cases) {
    const app::DiscoveryTopics topics{"kvhost", "hall-1", "homeassistant", true, c.limits};
    std::size_t numbers = 0;
    for (std::size_t i = 0; i < app::discovery_count(); ++i) {
      const app::DiscoveryMessage config = app::discovery_message(topics, "crac-1", "crac-1", i);
      if (config.topic.find("/number/") == std::string::npos) continue;
      ++numbers;
      const Json::Value parsed = json_of(config.payload);
      const bool temperature =
          parsed["command_template"].asString().find("temperature") != std::string::npos;
      const double* range = temperature ? c.temperature : c.humidity;
      EXPECT_EQ(parsed["min"].asDouble(), range[0]) << config.payload;
      EXPECT_EQ(parsed["max"].asDouble(), range[1]) << config.payload;
      EXPECT_EQ(parsed["step"].asDouble(), 0.1);
    }
    EXPECT_EQ(numbers, 2u);
  }
}

std::string ndjson_of(const std::string& view_text) {
  const std::string unit = "crac-1";
  const std::vector<unsigned char> record;
  const auto now = std::chrono::system_clock::now();
  const app::CompletedCycle cycle{unit, 3, now, now, record, view_text};
  std::string line = "left over";
  app::ndjson_line(cycle, line);
  return line;
}

TEST(Ndjson, TheViewTextStandsInTheLineAsItIs) {
  const std::string view = R"({"AlertArray":{"\u9ad8\u6e29\u62a5\u8b66":false},"t":23.5})";
  const std::string line = ndjson_of(view);
  EXPECT_EQ(line.rfind(R"({"unit":"crac-1","slave":3,"time":")", 0), 0u) << line;
  // The text ,"view": has 8 characters and the closing brace is 1 more, hence the 9: the compared
  // tail starts at the comma before the member.
  EXPECT_EQ(line.substr(line.size() - view.size() - 9), ",\"view\":" + view + "}");
  const Json::Value parsed = json_of(line);
  EXPECT_EQ(parsed["view"]["AlertArray"]["高温报警"], false);
  EXPECT_EQ(parsed["view"]["t"].asDouble(), 23.5);
}

// Indented JSON has to be written compactly, because a newline inside it would split one NDJSON
// record in two. Text that does not parse, the empty one included, becomes null, so the line
// itself can still be parsed.
TEST(Ndjson, AnyOtherTextStaysOneLineOfJson) {
  const struct {
    const char* name;
    std::string view;
    const char* expected;  // the view member, compact
  } cases[] = {
      {"indented", "{\n  \"t\" : 23.5\n}", R"({"t":23.5})"},
      {"no JSON", "{\"t\":", "null"},
      {"empty", "", "null"},
      {"an array", "[1,2]", "[1,2]"},
  };
  for (const auto& c : cases) {
    const std::string line = ndjson_of(c.view);
    EXPECT_EQ(line.find('\n'), std::string::npos) << c.name;
    const std::string tail = std::string(",\"view\":") + c.expected + "}";
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << c.name << ": " << line;
    EXPECT_TRUE(json_of(line).isObject()) << c.name;
  }
}

// watch shows a unit as the poller says it: waiting before its first cycle, offline after
// failed rounds whether or not it ever answered, online again with a completed cycle.
TEST(WatchModel, AvailabilityIsThePollersForEveryUnit) {
  app::WatchModel model;
  const std::string name = "crac-1";
  const app::LineStatistics line;
  const auto summary = [&] { return app::unit_summary(name, model.units().at(name)); };
  model.ended({name, 1, app::CycleResult::failed, 0.3, line});
  EXPECT_EQ(summary(), "crac-1 waiting, no completed cycle yet");
  model.ended({name, 1, app::CycleResult::failed, 0.3, line});
  model.availability(name, false);
  EXPECT_EQ(summary(), "crac-1 offline, no completed cycle yet");
  const std::vector<unsigned char> record(sizeof(KV7120PD9HX2_Data_t), 0);
  const std::string view = "{}";
  const auto now = std::chrono::system_clock::now();
  model.completed({name, 1, now, now, record, view});
  model.ended({name, 1, app::CycleResult::completed, 0.3, line});
  EXPECT_EQ(summary().rfind("crac-1 online, ", 0), 0u) << summary();
  model.ended({name, 1, app::CycleResult::failed, 0.3, line});
  EXPECT_EQ(summary().rfind("crac-1 online, ", 0), 0u) << "one failed cycle is no outage";
}

// watch's line figures name each count of the line in its own words, stale answers among them.
TEST(WatchModel, LineFiguresNameEveryCount) {
  app::LineStatistics line;
  line.exchanges = 480;
  line.retried = 3;
  line.timeouts = 2;
  line.crc_errors = 1;
  line.exceptions = 4;
  line.stale_answers = 5;
  EXPECT_EQ(app::line_figures(line),
            "exchanges 480, retried 3, timeouts 2, CRC errors 1, exceptions 4, stale answers 5");
}

}  // namespace
}  // namespace kv::test

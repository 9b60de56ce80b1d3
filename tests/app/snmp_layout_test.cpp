// The SNMP layout without a master: what a walk of each registered subtree visits (in order,
// each instance once, the same value as a get), a SET's value made into the unit's command, the
// settings of the SNMP output, and the encodings that managers read.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/setting_error.h"
#include "app/settings/settings.h"
#include "app/snmp/mib_view.h"
#include "app/snmp/set_command.h"
#include "app/snmp/snmp_keys.h"
#include "tests/app/app_fixture.h"
#include "tests/support/records.h"

namespace kv::test {
namespace {

using app::Oid;

// The expected OIDs below spell this arc out in digits, so a change here means changing them too.
// It must also equal the default of SnmpKeys::enterprise_oid: the set_bound test leaves that key
// alone and compares the resulting arc with this one.
const Oid kArc{1, 3, 6, 1, 4, 1, 32473, 7120};

// Two units: crac-1 with the values of a cycle and its filter alarm raised, crac-2 offline.
app::AgentSite two_units() {
  app::AgentSite state;
  state.site = "site1";
  state.update_rate_ms = 10000;
  app::AgentUnit first;
  first.name = "crac-1";
  first.slave = 1;
  first.answering = true;
  first.has_values = true;
  first.record = record_with({});
  first.ticks = 500;
  // The key is the alarm's number and comes back as the last sub-identifier of its row: the
  // instance ending in 1, 34 exists for crac-1, while 1, 35 has no entry here and so no instance.
  first.raised[34] = 1766072401;
  app::AgentUnit second;
  second.name = "crac-2";
  second.slave = 2;
  state.units = {first, second};
  state.units_changed();
  return state;
}

// Every instance a walk of `root` visits, by GETNEXT from the root.
std::vector<Oid> walk(const app::MibView& view, const app::AgentSite& state, const Oid& root) {
  // Each answer is the starting point of the next request, with the inclusive flag off so that the
  // search moves past it. The bound on the steps ends the loop even if a view kept returning the
  // same instance; the test then fails on the count instead of hanging.
  std::vector<Oid> seen;
  Oid from = root;
  for (int step = 0; step < 100000; ++step) {
    const std::optional<app::MibView::Next> next = view.next(state, root, from, false);
    if (!next) break;
    seen.push_back(next->oid);
    from = next->oid;
  }
  return seen;
}

// The size is compared first because std::equal reads as many elements of `oid` as `prefix` has
// and would run past the end of a shorter one. An OID counts as a prefix of itself.
bool has_prefix(const Oid& oid, const Oid& prefix) {
  return oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

struct WalkCase {
  const char* name;
  Oid root;
  // Worked out from the table below: 17 x (2 + 54) = 952 and 8 x 54 = 432. In kvhost's sum the 9
  // is 5 columns x 2 units less crac-2's missing last cycle, which makes 329 in all.
  std::size_t instances;
  Oid first;
};

// entPhysicalTable: 17 columns of 2 chassis and 2 x 27 sensors; entPhySensorTable: 8 columns of
// the 54 sensors; kvhost's MIB: the site, the unit table (5 columns, no last cycle for crac-2),
// crac-1's 315 values (crac-2 has none) and its raised alarm's 4 columns.
const WalkCase kWalks[] = {
    {"entPhysicalTable",
     {1, 3, 6, 1, 2, 1, 47, 1, 1, 1},
     952,
     {1, 3, 6, 1, 2, 1, 47, 1, 1, 1, 1, 2, 1000}},
    {"entLastChangeTime", {1, 3, 6, 1, 2, 1, 47, 1, 4, 1}, 1, {1, 3, 6, 1, 2, 1, 47, 1, 4, 1, 0}},
    {"entPhySensorTable",
     {1, 3, 6, 1, 2, 1, 99, 1, 1},
     432,
     {1, 3, 6, 1, 2, 1, 99, 1, 1, 1, 1, 1001}},
    {"kvhost", kArc, 1 + 9 + 315 + 4, {1, 3, 6, 1, 4, 1, 32473, 7120, 1, 1, 0}},
};

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, VisitsEveryInstanceOnceInOrderWithTheValueOfAGet) {
  const app::MibView view(kArc);
  const app::AgentSite state = two_units();
  const std::vector<Oid> seen = walk(view, state, GetParam().root);
  // An ASSERT, since front() on the next line needs at least one instance; every expected count is
  // above zero.
  ASSERT_EQ(seen.size(), GetParam().instances);
  EXPECT_EQ(seen.front(), GetParam().first);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(has_prefix(seen[i], GetParam().root)) << app::oid_text(seen[i]);
    if (i > 0) {
      // Strictly less, so an instance visited twice fails here just as one out of order does.
      EXPECT_LT(seen[i - 1], seen[i]) << app::oid_text(seen[i]);
    }
    const std::optional<app::SnmpValue> got = view.get(state, seen[i]);
    ASSERT_TRUE(got) << app::oid_text(seen[i]);
    // The inclusive flag makes this step land on the instance itself, so the value a walk carries
    // can be set against the one a get returned. Both members are compared because a value may be
    // a number or text.
    const app::SnmpValue walked = view.next(state, GetParam().root, seen[i], true)->value;
    EXPECT_EQ(got->number, walked.number);
    EXPECT_EQ(got->octets, walked.octets);
    // Inclusive, as AgentX asks: the instance itself.
    EXPECT_EQ(view.next(state, GetParam().root, seen[i], true)->oid, seen[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Snmp, Walk, ::testing::ValuesIn(kWalks), CaseName());

TEST(SnmpView, AnOfflineUnitsSensorsAreUnavailableAndItHasNoValuesRow) {
  const app::MibView view(kArc);
  const app::AgentSite state = two_units();
  struct Case {
    Oid oid;
    // Empty where the view must have no such instance, which is a different expectation from an
    // instance whose value is 0.
    std::optional<long> number;
  };
  // The expected numbers come from two_units(): 500 is crac-1's ticks and 10000 the site's update
  // rate, given even for an offline unit's sensor. The 2000 for sensor 2005 and for crac-2's own
  // row is the index of crac-2's chassis, the entry that holds its sensors 2001 to 2027.
  for (const Case& c : std::vector<Case>{
           {{1, 3, 6, 1, 2, 1, 99, 1, 1, 1, 5, 1001}, 1},  // ok
           {{1, 3, 6, 1, 2, 1, 99, 1, 1, 1, 5, 2001}, 2},  // unavailable
           {{1, 3, 6, 1, 2, 1, 99, 1, 1, 1, 7, 1001}, 500},
           {{1, 3, 6, 1, 2, 1, 99, 1, 1, 1, 8, 2027}, 10000},
           {{1, 3, 6, 1, 2, 1, 99, 1, 1, 1, 8, 2028}, std::nullopt},  // 27 sensors a unit
           {{1, 3, 6, 1, 2, 1, 47, 1, 1, 1, 1, 4, 2005}, 2000},
           {{1, 3, 6, 1, 4, 1, 32473, 7120, 1, 2, 1, 4, 2}, 2},  // not answering
           {{1, 3, 6, 1, 4, 1, 32473, 7120, 1, 2, 1, 6, 2}, 2000},
           {{1, 3, 6, 1, 4, 1, 32473, 7120, 1, 3, 1, 1, 2}, std::nullopt},      // no values
           {{1, 3, 6, 1, 4, 1, 32473, 7120, 1, 4, 1, 3, 1, 35}, std::nullopt},  // not raised
           {{1, 3, 6, 1, 4, 1, 32473, 7120, 1, 5, 1, 0}, std::nullopt},  // for notifications only
       }) {
    const std::optional<app::SnmpValue> got = view.get(state, c.oid);
    // Presence is compared first and ends the test on a mismatch, so that inside the `if` the
    // expected number is known to exist too.
    ASSERT_EQ(got.has_value(), c.number.has_value()) << app::oid_text(c.oid);
    if (got) {
      EXPECT_EQ(got->number, *c.number) << app::oid_text(c.oid);
    }
  }
  EXPECT_EQ(view.get(state, {1, 3, 6, 1, 4, 1, 32473, 7120, 1, 4, 1, 3, 1, 34})->octets,
            "filter_clogged");
  EXPECT_EQ(view.get(state, {1, 3, 6, 1, 2, 1, 47, 1, 1, 1, 1, 7, 2000})->octets, "site1 crac-2");
}

TEST(SnmpView, ASetFindsItsUnitAndPointOnlyInTheValueColumns) {
  const app::MibView view(kArc);
  const app::AgentSite state = two_units();
  // Column 191 of the values table for unit 2. The cell is found although crac-2 has no values to
  // get, so a SET does not depend on a completed cycle.
  const auto cell = view.value_cell(state, {1, 3, 6, 1, 4, 1, 32473, 7120, 1, 3, 1, 191, 2});
  ASSERT_TRUE(cell);
  // A position in state.units, counted from 0, and not the unit's number in the OID: the OID ends
  // in 2 and the position is 1.
  EXPECT_EQ(cell->unit, 1u);
  EXPECT_STREQ(cell->point->key, "temperature_set_point");
  // One miss of each kind: a unit that does not exist, a column after the last of the 315, an OID
  // that stops before the unit, and a column of another table.
  for (const Oid& none : std::vector<Oid>{{1, 3, 6, 1, 4, 1, 32473, 7120, 1, 3, 1, 191, 3},
                                          {1, 3, 6, 1, 4, 1, 32473, 7120, 1, 3, 1, 316, 1},
                                          {1, 3, 6, 1, 4, 1, 32473, 7120, 1, 3, 1, 191},
                                          {1, 3, 6, 1, 2, 1, 99, 1, 1, 1, 4, 1001}}) {
    EXPECT_FALSE(view.value_cell(state, none)) << app::oid_text(none);
  }
}

// A row expects either a command or a refusal. The accepted rows leave the refusal at {}, and the
// test does not look at it for them.
struct SetCase {
  const char* name;
  const char* key;
  app::SetValue value;
  std::optional<app::UnitCommand> command;
  app::SetRefusal refusal;
};

// Set points are whole tenths, so number(245) asks for 24.5 and number(1001) for a humidity of
// 100.1, just beyond the limit. The leading flag tells a number from text, which is what the
// wrong_type rows turn on: text("55") is refused although it reads as a number.
app::SetValue number(long value) {
  return {true, value, ""};
}
app::SetValue text(const char* value) {
  return {false, 0, value};
}

using app::SetRefusal;
using app::UnitCommand;
// The limits every origin offers: a temperature of 0.0 to 6553.5, a humidity of 0.0 to 100.0.
const SetCase kSets[] = {
    {"temperature", "temperature_set_point", number(245), UnitCommand::temperature(245), {}},
    {"highest_temperature",
     "temperature_set_point",
     number(65535),
     UnitCommand::temperature(65535),
     {}},
    {"temperature_beyond", "temperature_set_point", number(65536), {}, SetRefusal::wrong_value},
    {"negative_temperature", "temperature_set_point", number(-1), {}, SetRefusal::wrong_value},
    {"humidity", "humidity_set_point", number(1000), UnitCommand::humidity(1000), {}},
    {"humidity_beyond", "humidity_set_point", number(1001), {}, SetRefusal::wrong_value},
    {"humidity_as_text", "humidity_set_point", text("55"), {}, SetRefusal::wrong_type},
    {"off", "unit_on_off", text("off"), UnitCommand::switch_off(), {}},
    {"on", "unit_on_off", text("on"), UnitCommand::switch_on(), {}},
    {"on_capitalised", "unit_on_off", text("On"), {}, SetRefusal::wrong_value},
    {"switch_as_number", "unit_on_off", number(1), {}, SetRefusal::wrong_type},
    {"measurement", "indoor_temperature", number(200), {}, SetRefusal::not_writable},
    {"other_setting", "humidification_off_point", number(400), {}, SetRefusal::not_writable},
};

// The plain TEST further down shares this suite name but not this fixture. googletest lists the
// parameterized cases under Snmp/SetCommand and the plain one under SetCommand, so a filter for
// one does not select the other.
class SetCommand : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetCommand, IsTheUnitsCommandWithinTheLimitsOfEveryOrigin) {
  // find_point's result is dereferenced unchecked, so each key in kSets has to name an existing
  // point. Limits with nothing set stand for the widest ranges.
  const app::SetCommand made =
      app::set_command(*view::find_point(GetParam().key), GetParam().value, app::SetPointLimits{});
  EXPECT_EQ(made.command, GetParam().command);
  if (!GetParam().command) {
    EXPECT_EQ(made.refusal, GetParam().refusal);
  }
}

// A site's "set-point-limits" hold for SETs as for every origin: temperature 16.0 to 32.0 here.
TEST(SetCommand, KeepsToTheSitesLimits) {
  app::SetPointLimits limits;
  // In tenths again. The upper end belongs to the range: 320 is accepted below, while 321 and 159,
  // one step outside either end, are refused as wrong values and not clamped.
  limits.set(app::UnitAction::temperature, {160, 320});
  const view::Point& point = *view::find_point("temperature_set_point");
  EXPECT_EQ(app::set_command(point, number(320), limits).command, UnitCommand::temperature(320));
  for (const long tenths : {159L, 321L}) {
    const app::SetCommand made = app::set_command(point, number(tenths), limits);
    EXPECT_FALSE(made.command) << tenths;
    EXPECT_EQ(made.refusal, SetRefusal::wrong_value) << tenths;
  }
}

INSTANTIATE_TEST_SUITE_P(Snmp, SetCommand, ::testing::ValuesIn(kSets), CaseName());

// The two empty strings differ in meaning: an empty `problem` expects the settings to be accepted,
// an empty `line` means that snmp_line() is not called for that row.
struct SettingsCase {
  const char* name;
  const char* agentx;
  const char* arc;
  bool writable;
  const char* problem;  // as a flag names it; "" for none
  const char* line;     // kvhost check's
};

// Accepted addresses are described in normal form: a bare absolute path gains unix: and a
// bracketed IPv6 host becomes tcp6:. The arc is refused for an overlap in either direction, inside
// one of the two standard MIBs or above them, as 1.3.6.1.2.1 is a prefix of both. The default arc
// without a master is no problem, but the writable switch without one is.
const SettingsCase kSettings[] = {
    {"none", "", "1.3.6.1.4.1.32473.7120", false, "", "snmp: none"},
    {"unix", "unix:/var/agentx/master", "1.3.6.1.4.1.32473.7120", false, "",
     "snmp: AgentX subagent of the master at unix:/var/agentx/master, kvhost's MIB under "
     "1.3.6.1.4.1.32473.7120, read-only"},
    {"path", "/var/agentx/master", "1.3.6.1.4.1.99999.1", true, "",
     "snmp: AgentX subagent of the master at unix:/var/agentx/master, kvhost's MIB under "
     "1.3.6.1.4.1.99999.1, the set points and on/off writable"},
    {"tcp", "tcp:127.0.0.1:705", "1.3.6.1.4.1.32473.7120", false, "",
     "snmp: AgentX subagent of the master at tcp:127.0.0.1:705, kvhost's MIB under "
     "1.3.6.1.4.1.32473.7120, read-only"},
    {"tcp6", "tcp:[::1]:705", "1.3.6.1.4.1.32473.7120", false, "",
     "snmp: AgentX subagent of the master at tcp6:[::1]:705, kvhost's MIB under "
     "1.3.6.1.4.1.32473.7120, read-only"},
    {"relative_path", "var/agentx/master", "1.3.6.1.4.1.32473.7120", false,
     "--snmp-agentx must be unix:PATH (an absolute path) or tcp:HOST:PORT, e.g. "
     "unix:/var/agentx/master",
     "snmp: none"},
    {"udp", "udp:127.0.0.1:705", "1.3.6.1.4.1.32473.7120", false,
     "--snmp-agentx must be unix:PATH (an absolute path) or tcp:HOST:PORT, e.g. "
     "unix:/var/agentx/master",
     "snmp: none"},
    {"no_port", "tcp:127.0.0.1", "1.3.6.1.4.1.32473.7120", false,
     "--snmp-agentx must be unix:PATH (an absolute path) or tcp:HOST:PORT, e.g. "
     "unix:/var/agentx/master",
     "snmp: none"},
    {"bad_arc", "unix:/var/agentx/master", "1.3.6.x.4", false,
     "--snmp-enterprise-oid must be an object identifier in dots, e.g. 1.3.6.1.4.1.32473.7120", ""},
    {"arc_in_entity_sensor_mib", "unix:/var/agentx/master", "1.3.6.1.2.1.99.1.1.1.7", false,
     "--snmp-enterprise-oid must lie outside ENTITY-MIB and ENTITY-SENSOR-MIB, which kvhost "
     "answers too",
     ""},
    {"arc_above_entity_mib", "unix:/var/agentx/master", "1.3.6.1.2.1", false,
     "--snmp-enterprise-oid must lie outside ENTITY-MIB and ENTITY-SENSOR-MIB, which kvhost "
     "answers too",
     ""},
    {"writable_alone", "", "1.3.6.1.4.1.32473.7120", true,
     "--snmp-writable and --snmp-enterprise-oid need --snmp-agentx", "snmp: none"},
};

class SnmpSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SnmpSettings, AreCheckedOnceAndDescribedForCheck) {
  app::SnmpKeys keys;
  keys.agentx = GetParam().agentx;
  keys.enterprise_oid = GetParam().arc;
  keys.writable = GetParam().writable;
  app::Settings settings;
  // Marks the three settings as given by flags, which is why setting_error() is expected to name
  // them with leading dashes.
  settings.flags = {"snmp-agentx", "snmp-enterprise-oid", "snmp-writable"};
  settings.known = {
      {"snmp-agentx", false}, {"snmp-enterprise-oid", false}, {"snmp-writable", false}};
  const std::vector<std::string> problems = app::snmp_problems(keys);
  if (*GetParam().problem == '\0') {
    // googletest evaluates the streamed message only when the expectation fails, so front() is not
    // reached on an empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
  } else {
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(app::setting_error(settings, problems.front()), GetParam().problem);
    // The same keys that snmp_problems() reports must also stop snmp_settings(), so a caller that
    // skips the first check gets no settings.
    EXPECT_THROW(app::snmp_settings(keys, settings), std::exception);
  }
  if (*GetParam().line != '\0') {
    EXPECT_EQ(app::snmp_line(keys), GetParam().line);
  }
}

INSTANTIATE_TEST_SUITE_P(Snmp, SnmpSettings, ::testing::ValuesIn(kSettings), CaseName());

// The bound allows for two exchanges, each with its first attempt and its retries, plus a margin
// of 2 s.
TEST(SnmpSettings, ASetWaitsForTheExchangeUnderWayAndItsOwnWithTheirRetries) {
  app::SnmpKeys keys;
  keys.agentx = "unix:/var/agentx/master";
  app::Settings settings;
  settings.interval = 2.5;
  settings.timeout_ms = 1000;
  settings.retries = 1;
  const std::optional<app::SnmpSettings> snmp = app::snmp_settings(keys, settings);
  ASSERT_TRUE(snmp);
  EXPECT_EQ(snmp->set_bound, std::chrono::seconds(6));  // 2 x 2 attempts of 1 s, and 2 s
  EXPECT_EQ(snmp->update_rate_ms, 2500);
  // The enterprise OID was not set above, so this checks the default.
  EXPECT_EQ(snmp->arc, kArc);
  settings.timeout_ms = 600000;
  // Uncapped, the sum would be 2 x 2 x 600 s + 2 s = 2402 s; the bound stops at a minute.
  EXPECT_EQ(app::snmp_settings(keys, settings)->set_bound, std::chrono::seconds(60));
}

struct OidCase {
  const char* text;
  std::optional<Oid> oid;
};

// 4294967295 is the largest 32-bit sub-identifier, and one more is refused, not wrapped. The first
// sub-identifier may not be 3, a leading zero is not accepted, and the whole text must match, so a
// dot at either end or a trailing space fails.
const OidCase kOids[] = {
    {"1.3.6.1.4.1.32473.7120", Oid{1, 3, 6, 1, 4, 1, 32473, 7120}},
    {"0.0", Oid{0, 0}},
    {"1.3.4294967295", Oid{1, 3, 4294967295u}},
    {"1.3.4294967296", std::nullopt},
    {"3.1", std::nullopt},
    {"1", std::nullopt},
    {"1..3", std::nullopt},
    {".1.3.6", std::nullopt},
    {"1.3.6.", std::nullopt},
    {"1.03.6", std::nullopt},
    {"1.3.6 ", std::nullopt},
    {"", std::nullopt},
};

TEST(SnmpOid, IsDottedDecimalOfTwoToAHundredSubIdentifiers) {
  for (const OidCase& c : kOids) EXPECT_EQ(app::parse_oid(c.text), c.oid) << c.text;
  std::string hundred = "1";
  // Starts at 1 because the string already holds one sub-identifier; 99 more make a hundred, and
  // the last check adds the 101st.
  for (int i = 1; i < 100; ++i) hundred += ".1";
  EXPECT_TRUE(app::parse_oid(hundred));
  EXPECT_FALSE(app::parse_oid(hundred + ".1"));
}

// SNMPv2-TC's DateAndTime: year (two octets), month, day, hour, minutes, seconds, deci-seconds,
// then the direction and the hours and minutes from UTC.
TEST(SnmpDateAndTime, IsTheLocalTimeWithItsOffset) {
  const char* zone = getenv("TZ");
  // Copied before the first setenv, which may invalidate the text that getenv pointed to.
  const std::string kept = zone != nullptr ? zone : "";
  // POSIX counts offsets west of UTC as positive, so CET-1 lies one hour east. tzset() has to
  // follow each change for the C library to take up the new zone.
  setenv("TZ", "CET-1", 1);
  tzset();
  // 2026-12-18 15:40:01.5 UTC: 16:40:01.5 in CET, 12:10:01.5 three and a half hours west.
  const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797608401500));
  // The length is given because the last octet is zero: built from the literal alone, the string
  // would end before it.
  EXPECT_EQ(app::date_and_time(time), std::string("\x07\xea\x0c\x12\x10\x28\x01\x05+\x01\x00", 11));
  // The angle brackets let a zone name contain a sign and digits. The offset's sign travels in its
  // own octet, so hours and minutes stay positive: 3 and 0x1e, which is 30.
  setenv("TZ", "<-0330>3:30", 1);
  tzset();
  EXPECT_EQ(app::date_and_time(time), std::string("\x07\xea\x0c\x12\x0c\x0a\x01\x05-\x03\x1e", 11));
  // A variable that was unset is removed again, not left empty, since an empty TZ selects UTC. The
  // last tzset() keeps the test's zone from reaching later tests in the process.
  if (zone != nullptr) {
    setenv("TZ", kept.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace kv::test

// The units of a line as kvhost takes them from its settings: each its own settings object.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <jsoncpp/json/reader.h>

#include "app/base/setup_error.h"
#include "app/settings/units.h"

namespace kv::test {
namespace {

// A parse failure is reported without ending the test, since the fatal assertions of the test
// library cannot be used in a function that returns a value.
Json::Value json(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream stream(text);
  EXPECT_TRUE(Json::parseFromStream(builder, stream, &value, &errors)) << errors;
  return value;
}

// Fills both places that hold the units: the whole document and the separate copy of its "units"
// member. One test below empties the copy alone.
app::Settings from_file(const std::string& text) {
  app::Settings settings;
  settings.document = json(text);
  settings.units = settings.document["units"];
  return settings;
}

TEST(Units, EachHasTheFilesMembersUnderItsOwn) {
  const app::Settings settings = from_file(R"({
      "port": "/dev/ttyS1", "appSetting": {"b_mode": "1"}, "retries": 2,
      "units": [{"slave": 3, "name": "crac-1"},
                {"slave": 5, "appSetting": {"b_mode": "2", "extra": true}}]})");
  // The first unit has no appSetting and takes the file's; the second has its own, whose b_mode
  // "2" wins over the file's "1". Members that neither unit sets, such as port and retries, reach
  // both.
  const std::vector<app::UnitChoice> units = app::chosen_units(settings);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].name, "crac-1");
  EXPECT_EQ(units[0].slave, 3);
  EXPECT_EQ(units[0].settings["appSetting"], json(R"({"b_mode": "1"})"));
  EXPECT_EQ(units[0].settings["retries"].asInt(), 2);
  // The list itself is left out, so that the settings of one unit do not carry the others.
  EXPECT_FALSE(units[0].settings.isMember("units"));
  // A unit without a name is called after its address.
  EXPECT_EQ(units[1].name, "slave-5");
  EXPECT_EQ(units[1].settings["appSetting"], json(R"({"b_mode": "2", "extra": true})"));
  EXPECT_EQ(units[1].settings["retries"].asInt(), 2);
  EXPECT_EQ(units[1].settings["port"].asString(), "/dev/ttyS1");
}

TEST(Units, TheSlaveFlagChoosesAmongThemOrNamesThemWithoutAFile) {
  app::Settings settings = from_file(R"({"units": [{"slave": 3}, {"slave": 5, "name": "b"}]})");
  settings.slaves = {5};
  // Marks the addresses as chosen by the flag, so they select among the file's units. Address 4 is
  // in none of them and is refused rather than added.
  settings.slave_given = true;
  const std::vector<app::UnitChoice> chosen = app::chosen_units(settings);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].name, "b");
  settings.slaves = {4};
  EXPECT_THROW(app::chosen_units(settings), app::SetupError);

  // With no document the addresses alone make the units, in the order given and with names made
  // from them.
  app::Settings plain;
  plain.slaves = {2, 7};
  const std::vector<app::UnitChoice> named = app::chosen_units(plain);
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[1].name, "slave-7");
  EXPECT_EQ(named[1].slave, 7);
}

// The settings file of the cases with units, and one whose second unit is no unit.
constexpr const char* kThreeUnits = R"({"units": [{"slave": 1, "name": "crac-1"},
    {"slave": 2, "name": "crac-2"}, {"slave": 3, "name": "crac-3"}]})";
// The faulty entry makes the names unusable but not the plain addresses: given "1" and "crac-2",
// slave 1 is still taken and only the name is reported.
constexpr const char* kFaultyUnits =
    R"({"units": [{"slave": 1, "name": "crac-1"}, {"slave": 300, "name": "crac-2"}]})";

// The first fields are the input and the last three the expected result. A name ends up either as
// an address in slaves or, when only the poller can know it, unchanged in unit_names.
struct SlaveCase {
  const char* name;
  std::vector<std::string> given;  // --slave
  const char* file;                // nullptr: none
  bool through_poller;             // a command with a control socket
  std::vector<int> slaves;
  std::vector<std::string> unit_names;
  // A part of the single message expected, not its whole text.
  const char* problem;  // nullptr: none
};

// The test library finds this by argument type and prints the case's name instead of the raw bytes
// of the struct.
void PrintTo(const SlaveCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const SlaveCase kSlaveCases[] = {
  {"by_name",             {"crac-2"},      kThreeUnits,  false, {2},    {},         nullptr},
  {"names_and_addresses", {"crac-3", "1"}, kThreeUnits,  false, {3, 1}, {},         nullptr},
  {"the_files_name_wins", {"crac-2"},      kThreeUnits,  true,  {2},    {},         nullptr},
  {"to_the_poller",       {"crac-2"},      nullptr,      true,  {},     {"crac-2"}, nullptr},
  {"unknown_name",        {"crac-9"},      kThreeUnits,  false, {},     {},
   "\"crac-9\": no unit of that name in \"units\" (crac-1, crac-2, crac-3)"},
  {"no_units_to_name",    {"crac-2"},      nullptr,      false, {},     {},         "not a slave address"},
  {"no_name_for_poller",  {"a b"},         nullptr,      true,  {},     {},         "not a slave address"},
  {"units_with_faults",   {"1", "crac-2"}, kFaultyUnits, false, {1},    {},         "since \"units\" has faults"},
};
// clang-format on

class SlaveArguments : public ::testing::TestWithParam<SlaveCase> {};

TEST_P(SlaveArguments, NameUnitsOrAddressThem) {
  const SlaveCase& c = GetParam();
  app::Settings settings;
  // Without a file both the document and the units stay null, which leaves no names to look up.
  if (c.file != nullptr) settings = from_file(c.file);
  settings.slave_arguments = c.given;
  settings.poller_names_units = c.through_poller;
  if (c.through_poller) settings.control = "/run/kvhost/site1/control.sock";
  const std::vector<std::string> problems = app::resolve_slave_arguments(settings, {});
  // Checked for the failing cases too: arguments that could be resolved are kept beside the
  // problem, and in the order given, so "crac-3", "1" gives 3, 1.
  EXPECT_EQ(settings.slaves, c.slaves);
  EXPECT_EQ(settings.unit_names, c.unit_names);
  if (c.problem == nullptr) {
    // front() is evaluated only when the expectation fails, and then the list has an entry.
    EXPECT_TRUE(problems.empty()) << problems.front();
  } else {
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
  }
}

// probe, read and write do not drive the file's units, but the units name the slave addresses.
TEST(Units, ACommandThatTakesNoUnitsStillNamesThemByTheFile) {
  app::Settings settings = from_file(kThreeUnits);
  // Empties the copy but not the document, so the name can only be found through the document.
  settings.units = Json::Value();
  settings.slave_arguments = {"crac-3"};
  EXPECT_TRUE(app::resolve_slave_arguments(settings, {}).empty());
  EXPECT_EQ(settings.slaves, std::vector<int>{3});
}

// Each case by its name.
struct SlaveCaseName {
  // The names become part of the test names, so they must be unique and use only letters, digits
  // and underscores.
  std::string operator()(const ::testing::TestParamInfo<SlaveCase>& param) const {
    return param.param.name;
  }
};

INSTANTIATE_TEST_SUITE_P(Units, SlaveArguments, ::testing::ValuesIn(kSlaveCases), SlaveCaseName());

// In order: a misspelt key, a key that does not belong to a unit, no slave address, an address out
// of range, an entry that is no object, and an empty list.
TEST(Units, AMisspeltOrMisplacedKeyOfAUnitIsRefused) {
  for (const char* units :
       {R"([{"slave": 3, "appSettings": {}}])", R"([{"slave": 3, "retries": 0}])",
        R"([{"name": "a"}])", R"([{"slave": 300}])", R"([3])", R"([])"}) {
    EXPECT_THROW(app::chosen_units(from_file(std::string(R"({"units": )") + units + "}")),
                 app::SetupError)
        << units;
  }
}

// A separator or a dot name would lead to another folder, so these are refused along with spaces,
// letters outside ASCII and the empty name.
TEST(Units, ANameIsFitForAFolder) {
  for (const char* good : {"crac-1", "A_2", "x"}) EXPECT_TRUE(app::valid_unit_name(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "crac 1", "ü", "../x"}) {
    EXPECT_FALSE(app::valid_unit_name(bad)) << bad;
  }
  // Length is limited as well: 65 characters are too many even when each is allowed.
  EXPECT_FALSE(app::valid_unit_name(std::string(65, 'a')));
}

}  // namespace
}  // namespace kv::test

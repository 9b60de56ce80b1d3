// The one reading of a command, whatever its origin: the words, the decimals (a point or a
// comma, rounded to a tenth halves up, a comma before three digits refused), the limits of the
// set points and the refusals, word for word.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/base/command_parser.h"
#include "app/host/command_rules.h"

namespace kv::test {
namespace {

using app::CommandScope;
using app::UnitCommand;

// The limits of a site: 16 to 32 °C, 30 to 70 %RH.
app::SetPointLimits site_limits() {
  // Limits are held in tenths, so 16 °C is stored as 160 and 70 %RH as 700. The refusals print
  // them back with one decimal, as "16.0 to 32.0" and "30.0 to 70.0". Writing 16 here would mean
  // 1.6 °C.
  app::SetPointLimits limits;
  limits.set(app::UnitAction::temperature, {160, 320});
  limits.set(app::UnitAction::humidity, {300, 700});
  return limits;
}

// Each row expects one of two results: a command, which must come with an empty refusal, or no
// command and the refusal word for word. A row that sets both would never have its refusal text
// compared, because the test looks at it only when the command is absent.
struct ParseCase {
  const char* name;
  std::vector<std::string> words;
  bool site;  // the site's limits; else none (the registers' ranges)
  CommandScope scope;
  std::optional<UnitCommand> command;
  const char* refusal;  // without a command
};

// The scope decides which words exist at all. Operation knows on, off, temperature and humidity;
// commissioning adds register, registers and signal. A word outside the scope is refused as
// unknown, with the list of that scope's own actions, so "register" in operation reads like a
// misspelling.
constexpr CommandScope kOperation = CommandScope::operation;
constexpr CommandScope kCommissioning = CommandScope::commissioning;

// clang-format off
const ParseCase kCases[] = {
  // The words of the action table, for each scope.
  {"on",                 {"on"},                          false, kOperation,     UnitCommand::switch_on(), ""},
  {"off",                {"off"},                         false, kOperation,     UnitCommand::switch_off(), ""},
  {"capitals",           {"ON"},                          false, kOperation,     std::nullopt, "unknown action ON; the actions: on, off, temperature, humidity"},
  {"no_action",          {},                              false, kCommissioning, std::nullopt, "no action; the actions: on, off, temperature, humidity, register, registers, signal"},
  {"register_operation", {"register", "40", "240"},       false, kOperation,     std::nullopt, "unknown action register; the actions: on, off, temperature, humidity"},
  {"register",           {"register", "40", "240"},       false, kCommissioning, UnitCommand::write_register(40, 240), ""},
  {"registers",          {"registers", "60", "1", "2"},   false, kCommissioning, UnitCommand::write_registers(60, {1, 2}), ""},
  {"on_with_a_value",    {"on", "1"},                     false, kOperation,     std::nullopt, "on takes nothing more"},
  {"no_set_point",       {"temperature"},                 false, kOperation,     std::nullopt, "temperature takes one set point, such as 23.5"},
  {"two_set_points",     {"humidity", "50", "60"},        false, kOperation,     std::nullopt, "humidity takes one set point, such as 23.5"},
  {"registers_alone",    {"registers", "60"},             false, kCommissioning, std::nullopt, "registers takes the first address and 1 to 123 values"},
  // Decimals: one separator, a point or a comma; a tenth, halves up.
  {"point",              {"temperature", "23.5"},         false, kOperation,     UnitCommand::temperature(235), ""},
  {"comma",              {"temperature", "23,5"},         false, kOperation,     UnitCommand::temperature(235), ""},
  {"whole",              {"temperature", "24"},           false, kOperation,     UnitCommand::temperature(240), ""},
  {"half_up",            {"temperature", "23.55"},        false, kOperation,     UnitCommand::temperature(236), ""},
  {"half_up_comma",      {"temperature", "23,55"},        false, kOperation,     UnitCommand::temperature(236), ""},
  {"below_half",         {"temperature", "23.549"},       false, kOperation,     UnitCommand::temperature(235), ""},
  {"binary_tail",        {"temperature", "0.30000000000000004"}, false, kOperation, UnitCommand::temperature(3), ""},
  {"point_thousandths",  {"temperature", "1.000"},        false, kOperation,     UnitCommand::temperature(10), ""},
  {"comma_thousands",    {"temperature", "1,000"},        false, kOperation,     std::nullopt, "temperature must be a number such as 23.5, not 1,000: a comma before three digits could group thousands; write the number with a point, or without the comma"},
  {"two_separators",     {"temperature", "1.000,5"},      false, kOperation,     std::nullopt, "temperature must be a number such as 23.5, not 1.000,5"},
  {"leading_point",      {"temperature", ".5"},           false, kOperation,     std::nullopt, "temperature must be a number such as 23.5, not .5"},
  {"trailing_comma",     {"temperature", "5,"},           false, kOperation,     std::nullopt, "temperature must be a number such as 23.5, not 5,"},
  {"blank",              {"temperature", " 5"},           false, kOperation,     std::nullopt, "temperature must be a number such as 23.5, not  5"},
  {"plus",               {"temperature", "+5"},           false, kOperation,     std::nullopt, "temperature must be a number such as 23.5, not +5"},
  {"exponent",           {"temperature", "1e3"},          false, kOperation,     std::nullopt, "temperature must be a number such as 23.5, not 1e3"},
  {"empty",              {"temperature", ""},             false, kOperation,     std::nullopt, "temperature must be a number such as 23.5, not "},
  {"control_bytes",      {"temperature", "2\x1b[2J\n"},   false, kOperation,     std::nullopt, "temperature must be a number such as 23.5, not 2?[2J?"},
  {"long_text",          {"temperature", "1234567890abcdefghijklmnopqrstuvwxyz"}, false, kOperation, std::nullopt, "temperature must be a number such as 23.5, not 1234567890abcdefghijklmn..."},
  // Limits: the registers' without the site's, else the site's, after the rounding.
  {"register_top",       {"temperature", "6553.5"},       false, kOperation,     UnitCommand::temperature(65535), ""},
  {"beyond_register",    {"temperature", "6553.6"},       false, kOperation,     std::nullopt, "temperature must be 0.0 to 6553.5, not 6553.6"},
  {"humidity_100",       {"humidity", "100"},             false, kOperation,     UnitCommand::humidity(1000), ""},
  {"humidity_beyond",    {"humidity", "100.1"},           false, kOperation,     std::nullopt, "humidity must be 0.0 to 100.0, not 100.1"},
  {"humidity_150",       {"humidity", "150"},             false, kCommissioning, std::nullopt, "humidity must be 0.0 to 100.0, not 150"},
  {"site_lowest",        {"temperature", "16"},           true,  kOperation,     UnitCommand::temperature(160), ""},
  {"site_rounded_in",    {"temperature", "15.95"},        true,  kOperation,     UnitCommand::temperature(160), ""},
  {"site_highest",       {"temperature", "32,04"},        true,  kOperation,     UnitCommand::temperature(320), ""},
  {"site_rounded_out",   {"temperature", "32.05"},        true,  kOperation,     std::nullopt, "temperature must be 16.0 to 32.0, not 32.05"},
  {"site_humidity",      {"humidity", "80"},              true,  kCommissioning, std::nullopt, "humidity must be 30.0 to 70.0, not 80"},
  {"negative",           {"temperature", "-1"},           true,  kOperation,     std::nullopt, "temperature must be 16.0 to 32.0, not -1"},
  {"huge",               {"temperature", "99999999999999999999"}, true, kOperation, std::nullopt, "temperature must be 16.0 to 32.0, not 99999999999999999999"},
  // Signal ids: a SETVALUE of a set point by the same rule and limits, sent with a point.
  {"signal_comma",       {"signal", "6016A2101001", "23,5"}, true, kCommissioning, UnitCommand::signal_value("6016A2101001", "23.5"), ""},
  {"signal_beyond",      {"signal", "6016A2101001", "40"},   true, kCommissioning, std::nullopt, "signal 6016A2101001 SETVALUE must be 16.0 to 32.0, not 40"},
  {"signal_humidity",    {"signal", "150800340010", "100.1"}, false, kCommissioning, std::nullopt, "signal 150800340010 SETVALUE must be 0.0 to 100.0, not 100.1"},
  {"signal_switch",      {"signal", "601500201001"},      false, kCommissioning, UnitCommand::signal_switch("601500201001"), ""},
  {"switch_with_value",  {"signal", "601500201001", "1"}, false, kCommissioning, std::nullopt, "signal 601500201001 switches the unit (switch the unit on) and takes no SETVALUE"},
  {"value_without",      {"signal", "150800340010"},      false, kCommissioning, std::nullopt, "signal 150800340010 sets a value and needs a SETVALUE (humidity setting in %RH, to a tenth)"},
  {"unknown_signal",     {"signal", "123"},               false, kCommissioning, std::nullopt, "unknown signal id 123; the ids: 601500201001 (switch the unit on), 140800280010 (switch the unit on), 601500200001 (switch the unit off), 140800300010 (switch the unit off), 6016A2101001 (SETVALUE: temperature setting in °C, to a tenth), 150800310010 (SETVALUE: temperature setting in °C, to a tenth), 150800340010 (SETVALUE: humidity setting in %RH, to a tenth)"},
  {"signal_operation",   {"signal", "601500201001"},      false, kOperation,     std::nullopt, "unknown action signal; the actions: on, off, temperature, humidity"},
  // Registers: decimal words of 16 bits, within the map of addresses.
  {"register_hex",       {"register", "0x28", "1"},       false, kCommissioning, std::nullopt, "register address must be 0 to 65535, not 0x28"},
  {"register_value",     {"register", "40", "65536"},     false, kCommissioning, std::nullopt, "register value must be 0 to 65535, not 65536"},
  {"register_negative",  {"register", "40", "-1"},        false, kCommissioning, std::nullopt, "register value must be 0 to 65535, not -1"},
  {"registers_past",     {"registers", "65535", "1", "2"}, false, kCommissioning, std::nullopt, "registers: the last register would be past 65535"},
};
// clang-format on

TEST(CommandParser, ReadsEveryOriginsWordsByOneRule) {
  // With no site limits the rules fall back to what the registers can take: temperature up to
  // 65535 tenths, the most 16 bits hold, and humidity up to 1000 tenths. The site rules narrow
  // both. The two sets are built once and shared by the rows, as parsing takes them as input only.
  const app::CommandRules widest = app::unit_command_rules({});
  const app::CommandRules site = app::unit_command_rules(site_limits());
  // Rounding happens once, and before the limits are checked. 23.55 gives 236 but 23.549 gives
  // 235; going through hundredths first would turn it into 23.55 and then 236. At a site, 15.95
  // becomes 160 and is accepted, while 32.05 becomes 321 and is refused. The refusal still quotes
  // the typed 32.05, not the rounded value.
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The refusals quote what was typed, with two changes: control bytes turn into question marks,
    // so an escape sequence cannot act on a terminal, and long text is cut after 24 characters and
    // ends in three dots. A number of twenty digits, too large for 64 bits, must still be refused
    // as out of range and not as malformed.
    const app::ParsedCommand parsed = app::parse_command(c.words, c.scope, c.site ? site : widest);
    // This has to be an ASSERT: the lines below dereference the parsed command, which is undefined
    // on an empty optional. The refusal is put in the message because it tells why an expected
    // command did not come.
    ASSERT_EQ(parsed.command.has_value(), c.command.has_value()) << parsed.refusal;
    if (c.command) {
      // The two commands are compared as values, and command_text puts the one actually read into
      // the failure message in words. For a signal row the value text counts too: "23,5" has to
      // come out as "23.5", since a SETVALUE is sent with a point whatever separator was typed.
      EXPECT_TRUE(*parsed.command == *c.command) << app::command_text(*parsed.command);
      EXPECT_EQ(parsed.refusal, "");
    } else {
      // The text is part of the contract, so a change of wording in the parser or in the rules has
      // to be made here as well.
      EXPECT_EQ(parsed.refusal, c.refusal);
    }
  }
}

// 123 is the most registers that Modbus function 16 carries in one request, so the test stands on
// both sides of that bound: 123 values pass and 124 are refused.
TEST(CommandParser, TakesUpTo123RegistersInOneWrite) {
  const app::CommandRules rules = app::unit_command_rules({});
  std::vector<std::string> words{"registers", "100"};
  // The resize keeps "registers" and "100" and fills the rest with "7", which makes 125 words: the
  // action, the first address and 123 values.
  words.resize(2 + 123, "7");
  const app::ParsedCommand most = app::parse_command(words, CommandScope::commissioning, rules);
  ASSERT_TRUE(most.command) << most.refusal;
  // The full vector is compared, so a value lost or added at either end shows, not just a wrong
  // count.
  EXPECT_EQ(most.command->values, std::vector<int>(123, 7));
  // One more word makes 124 values. The addresses would still fit, as 100 + 123 is 223, so the
  // refusal can only come from the count.
  words.push_back("7");
  EXPECT_EQ(app::parse_command(words, CommandScope::commissioning, rules).refusal,
            "registers takes the first address and 1 to 123 values");
}

// A JSON number is read through its shortest decimal text, never its binary expansion.
TEST(CommandParser, NumbersFromBinaryAreTheirShortestDecimals) {
  // The texts must be ones the parser can read back, and it refuses exponents such as 1e3. So 1e-5
  // and 1e20 are written out in full. Infinity and NaN have no decimal form and give an empty
  // text, which the parser then refuses as not a number. The sum 0.1 + 0.2 keeps its long tail
  // here and is rounded to 3 tenths only by the parser.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {23.55, "23.55"},
      {22.3, "22.3"},
      {24, "24"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-5, "0.00001"},
      {1e20, "100000000000000000000"},
      {-1.5, "-1.5"},
      {std::numeric_limits<double>::infinity(), ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(app::decimal_text(c.value), c.text) << c.value;
  // The largest double is about 1.8e308, which written out without an exponent has 309 digits and
  // no point.
  EXPECT_EQ(app::decimal_text(std::numeric_limits<double>::max()).size(), 309u);
  // The smallest positive double is 5e-324 in its shortest form: "0.", then 323 zeros and a 5, so
  // 2 + 324 = 326 characters. A fixed buffer sized for ordinary numbers would be too short for it.
  EXPECT_EQ(app::decimal_text(std::numeric_limits<double>::denorm_min()).size(), 326u);
}

// The text for people has to state the same bounds that the parser enforces, so the numbers here
// match those in the refusals of the table above.
TEST(CommandParser, TellsTheLimitsOfASite) {
  // Empty limits do not mean "no limits": the ranges of the registers are told instead, with 65535
  // tenths printed as 6553.5.
  EXPECT_EQ(app::set_point_limits_text({}),
            "temperature 0.0 to 6553.5 °C, humidity 0.0 to 100.0 %RH");
  EXPECT_EQ(app::set_point_limits_text(site_limits()),
            "temperature 16.0 to 32.0 °C, humidity 30.0 to 70.0 %RH");
}

}  // namespace
}  // namespace kv::test

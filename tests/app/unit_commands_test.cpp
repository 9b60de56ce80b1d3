// The command vocabulary: what each action becomes for the device, set points written as
// people write them, and the control socket's lines in both forms it takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/command_parser.h"
#include "app/host/command_rules.h"
#include "app/host/control_protocol.h"
#include "app/host/unit_commands.h"

namespace kv::test {
namespace {

using app::UnitCommand;

// What a poller without limits of its site holds the socket's commands to.
const app::CommandRules kWidest = app::unit_command_rules({});

// Copies the characters without a terminating zero. The JSON inputs are compared byte for byte, so
// the key order and the lack of spaces in the expected texts count too.
std::vector<unsigned char> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// One row serves two tests: the encoding test compares code and input, and the socket test sends
// the same command through a request line and back. A new kind of command added here is covered by
// both.
struct EncodingCase {
  const char* name;
  UnitCommand command;
  int code;
  // For registers the address comes first and the values follow, with no count between them:
  // address 60 is 3C 00, then 1, 2, 3 are 01 00, 02 00, 03 00. A signal switch sends its bare id,
  // not JSON.
  std::vector<unsigned char> input;
};

// The codes and inputs of the device's command table: set points through their signal ids
// in tenths, registers as 16-bit fields low byte first.
const EncodingCase kEncodings[] = {
    {"on", UnitCommand::switch_on(), 100, {}},
    {"off", UnitCommand::switch_off(), 102, {}},
    {"temperature", UnitCommand::temperature(235), 310,
     bytes(R"({"SetValue":"23.5","signal_id":"6016A2101001"})")},
    {"humidity", UnitCommand::humidity(550), 310,
     bytes(R"({"SetValue":"55.0","signal_id":"150800340010"})")},
    {"register", UnitCommand::write_register(100, 0x1234), 206, {0x64, 0x00, 0x34, 0x12}},
    {"registers",
     UnitCommand::write_registers(60, {1, 2, 3}),
     210,
     {0x3C, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00}},
    {"signal_switch", UnitCommand::signal_switch("140800280010"), 320, bytes("140800280010")},
    {"signal_value", UnitCommand::signal_value("150800340010", "55"), 310,
     bytes(R"({"SetValue":"55","signal_id":"150800340010"})")},
};

TEST(UnitCommands, EachActionBecomesItsCodeAndInput) {
  for (const EncodingCase& c : kEncodings) {
    SCOPED_TRACE(c.name);
    const app::DeviceCall call = app::device_call(c.command);
    EXPECT_EQ(call.code, c.code);
    // The set point of a typed action gets a decimal, humidity(550) giving "55.0", while
    // signal_value passes its text on as given, so "55" stays "55".
    EXPECT_EQ(call.input, c.input);
  }
}

// A comma serves as the decimal sign like a point, and digits are needed on both sides of it.
// Further decimals round half up: 23.55 gives 236, 23.549 gives 235. Signs, spaces and exponents
// give no value. A number too large for a 16-bit register is still read, 7000 as 70000, and a huge
// one ends at a fixed constant instead of overflowing.
TEST(UnitCommands, SetPointsAreReadToATenth) {
  const struct {
    const char* text;
    std::optional<long> tenths;
  } cases[] = {
      {"23.5", 235},
      {"24", 240},
      {"0", 0},
      {"23.55", 236},
      {"23.549", 235},
      {"6553.5", 65535},
      {"7000", 70000},
      {"99999999999", app::kTenthsBeyondAnyRegister},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"23,5", 235},
      {".5", std::nullopt},
      {"5.", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::tenths_of(c.text), c.tenths) << c.text;
  }
  // The way back writes exactly one decimal, with a leading zero below one: 240 becomes "24.0" and
  // 7 becomes "0.7".
  EXPECT_EQ(app::tenths_text(235), "23.5");
  EXPECT_EQ(app::tenths_text(240), "24.0");
  EXPECT_EQ(app::tenths_text(7), "0.7");
}

// Every command goes through the socket and comes out as it went in.
TEST(ControlProtocol, CarriesEveryCommand) {
  for (const EncodingCase& c : kEncodings) {
    SCOPED_TRACE(c.name);
    // The unit name is empty here, so the request is addressed by slave 3 alone; the named form is
    // checked after the loop.
    const std::string line = app::request_line({3, "", c.command});
    // The newline ends a request on the socket, so one inside the text would cut the request in
    // two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    std::string error;
    const std::optional<app::ControlRequest> request = app::parse_request(line, kWidest, error);
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(request) << error << "\n" << line;
    EXPECT_EQ(request->slave, 3);
    EXPECT_TRUE(request->command == c.command) << line;
  }
  std::string error;
  // Written by hand with spaces and a unit name in place of the slave address. The set point is a
  // whole number of tenths, so 215 means 21.5.
  const std::optional<app::ControlRequest> named = app::parse_request(
      R"({"unit": "crac-2", "action": "temperature", "tenths": 215})", kWidest, error);
  ASSERT_TRUE(named) << error;
  EXPECT_EQ(named->unit, "crac-2");
  EXPECT_TRUE(named->command == UnitCommand::temperature(215));
}

// The lines that kvhost command --control sent before it named its commands.
TEST(ControlProtocol, TakesTheRawFormOfEarlierClients) {
  // The input is hexadecimal, two digits a byte. Codes 106 and 110 carry whole degrees or percent:
  // "1900" is 0x0019, 25, and so 250 tenths. "64003412" is address 0x0064, 100, followed by the
  // value 0x1234. Code 310 keeps the text of its value, "21", and stays a signal command rather
  // than becoming a temperature one.
  const struct {
    const char* line;
    UnitCommand command;
  } cases[] = {
      {R"({"slave":1,"code":100,"input":""})", UnitCommand::switch_on()},
      {R"({"slave":1,"code":102,"input":""})", UnitCommand::switch_off()},
      {R"({"slave":1,"code":106,"input":"1900"})", UnitCommand::temperature(250)},
      {R"({"slave":1,"code":110,"input":"3700"})", UnitCommand::humidity(550)},
      {R"({"slave":2,"code":206,"input":"64003412"})", UnitCommand::write_register(100, 0x1234)},
      {R"({"slave":2,"code":210,"input":"3c00010002000300"})",
       UnitCommand::write_registers(60, {1, 2, 3})},
      {R"({"slave":1,"code":320,"input":"313430383030323830303130"})",
       UnitCommand::signal_switch("140800280010")},
      // {"SetValue":"21","signal_id":"6016A2101001"}
      {R"({"slave":1,"code":310,"input":"7b2253657456616c7565223a223231222c227369676e616c5f6964223a22363031364132313031303031227d"})",
       UnitCommand::signal_value("6016A2101001", "21")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string error;
    const std::optional<app::ControlRequest> request = app::parse_request(c.line, kWidest, error);
    ASSERT_TRUE(request) << error;
    EXPECT_TRUE(request->command == c.command) << app::command_text(request->command);
  }
}

// Each line breaks one rule: no JSON, no object, no address, two addresses, an unknown action, a
// member the action does not take, a missing or wrongly typed set point, an address beyond 16
// bits, no values. The raw forms fail on inputs too short or too long for their code, on a code
// that is no command, on broken JSON and on an odd number of hex digits.
TEST(ControlProtocol, RefusesWhatIsNoRequest) {
  for (const char* line : {
           "garbage",
           "[1]",
           R"({"action":"on"})",
           R"({"slave":1,"unit":"a","action":"on"})",
           R"({"slave":1,"action":"heat"})",
           R"({"slave":1,"action":"on","tenths":5})",
           R"({"slave":1,"action":"temperature"})",
           R"({"slave":1,"action":"temperature","tenths":"23.5"})",
           R"({"slave":1,"action":"register","address":70000,"value":1})",
           R"({"slave":1,"action":"registers","address":1,"values":[]})",
           R"({"slave":1,"code":206,"input":"6400"})",
           R"({"slave":1,"code":106,"input":"190000"})",
           R"({"slave":1,"code":210,"input":"6400"})",
           R"({"slave":1,"code":801,"input":""})",
           R"({"slave":1,"code":310,"input":"7b"})",
           R"({"slave":1,"code":100,"input":"abc"})",
       }) {
    std::string error;
    EXPECT_FALSE(app::parse_request(line, kWidest, error)) << line;
    // A result of 0 from rfind with start 0 means that the message begins with this text, not
    // merely that it contains it.
    EXPECT_EQ(error.rfind("not a request", 0), 0u) << line << ": " << error;
  }
}

TEST(ControlProtocol, AnswersCarryTheOutcomeOrTheRefusal) {
  for (app::CommandOutcome outcome :
       {app::CommandOutcome::confirmed, app::CommandOutcome::not_confirmed,
        app::CommandOutcome::rejected, app::CommandOutcome::no_answer}) {
    // Writes and reads back each outcome, so that both directions must agree on the word for it.
    const app::CommandAnswer answer = app::parse_answer(app::answer_line({outcome, ""}));
    EXPECT_EQ(answer.outcome, outcome);
  }
  // Without an outcome the answer carries the refusal text under "error", and reading it back
  // leaves the outcome empty.
  EXPECT_EQ(app::answer_line({std::nullopt, "no unit named b"}), R"({"error":"no unit named b"})");
  const app::CommandAnswer refused = app::parse_answer(R"({"error":"no unit named b"})");
  EXPECT_FALSE(refused.outcome);
  EXPECT_EQ(refused.refusal, "no unit named b");
  // An unknown outcome word is read as no outcome, so it cannot pass for a confirmation.
  EXPECT_FALSE(app::parse_answer(R"({"outcome":"maybe"})").outcome);
}

}  // namespace
}  // namespace kv::test

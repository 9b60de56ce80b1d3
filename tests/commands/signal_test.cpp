/*
 * Checks the two codes that address a command by signal id: 320 takes a bare id and switches the
 * unit, 310 takes a JSON object with an id and a value and changes a setting. A recognised id ends
 * in the same write and state as the fixed command it stands for (100, 102, 106 or 110). Otherwise
 * step stays at 310 or 320, the expected echo is left alone and nothing is sent. The tables run on
 * one device, so each row first clears the recorded calls and resets the echo.
 */
#include <gtest/gtest.h>

#include "tests/commands/command_fixture.h"

namespace kv::test {
namespace {

class Signal : public CommandFixture {};

TEST_F(Signal, SwitchByIdComparesExactBytes) {
  const int U = kUntouched;
  // Ids match on length and content alike. The row built with length 13 takes in the literal's own
  // zero byte and is unknown for that reason, and an id that belongs to a setting does not work as
  // a switch.
  const struct {
    const char* name;
    std::string id;
    std::optional<Request> request;
    int step, expected_echo, out_value, out_len;
  } cases[] = {
      {"on", "601500201001", write_bit(176, 1), 100, 1, -1, 4},
      {"on, other id", "140800280010", write_bit(176, 1), 100, 1, -1, 4},
      {"off", "601500200001", write_bit(176, 0), 102, 0, -1, 4},
      {"off, other id", "140800300010", write_bit(176, 0), 102, 0, -1, 4},
      {"terminating zero", std::string("140800280010", 13), std::nullopt, 320, 77, U, U},
      {"trailing blank", "140800280010 ", std::nullopt, 320, 77, U, U},
      {"embedded zero",
       std::string("1408\0"
                   "0280010",
                   12),
       std::nullopt, 320, 77, U, U},
      {"lower case", "6016a2101001", std::nullopt, 320, 77, U, U},
      {"a setting id", "6016A2101001", std::nullopt, 320, 77, U, U},
      {"empty", "", std::nullopt, 320, 77, U, U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bus.requests.clear();
    services.calls.clear();
    device.expected_echo = 77;
    // An unknown id is not an error: the call returns 0, opens the port and sets command_result to
    // -1, but sends nothing and leaves the output untouched.
    expect_outcome(call(320, c.id),
                   {0, c.request, c.step, c.expected_echo, -1, c.out_value, c.out_len, 1});
  }
}

TEST_F(Signal, SetValueFromJson) {
  const int U = kUntouched;
  // Both deep documents open thousands of levels and never close them. They must come back as an
  // ordinary refusal, without exhausting the stack or letting an exception out of the call.
  const std::string deep_array(5000, '[');
  std::string deep_object;
  for (int i = 0; i < 3000; ++i) deep_object += "{\"a\":";
  const struct {
    const char* name;
    std::string document;
    // Result 0 does not mean that something was sent. A well-formed object without a usable id or
    // value also returns 0; -1 is for text that is not a JSON object and for values that cannot be
    // converted, such as "abc", "-5" or 6554.
    int result;
    // Numbers and text must convert alike: 25.15 is 251.5 tenths and gives 252 in both forms. An
    // unquoted id is matched by its decimal digits, although 150800340010 does not fit 32 bits.
    std::optional<Request> request;
    // A setting that is carried out counts two port openings, a document that sends nothing counts
    // one. Code 320 counts one even when it writes.
    int step, expected_echo, out_value, out_len, open_ports;
  } cases[] = {
      {"temperature", R"({"signal_id": "6016A2101001", "SetValue": "25"})", 0,
       write_register(40, 250), 106, 250, -1, 4, 2},
      {"temperature, other id", R"({"signal_id": "150800310010", "SetValue": "23"})", 0,
       write_register(40, 230), 106, 230, -1, 4, 2},
      {"humidity", R"({"signal_id": "150800340010", "SetValue": "55"})", 0, write_register(39, 550),
       110, 550, -1, 4, 2},
      {"fraction", R"({"signal_id": "6016A2101001", "SetValue": "25.7"})", 0,
       write_register(40, 257), 106, 257, -1, 4, 2},
      {"blanks and sign", R"({"signal_id": "6016A2101001", "SetValue": " +25 "})", 0,
       write_register(40, 250), 106, 250, -1, 4, 2},
      {"3277", R"({"signal_id": "6016A2101001", "SetValue": "3277"})", 0, write_register(40, 32770),
       106, 32770, -1, 4, 2},
      {"number", R"({"signal_id": "6016A2101001", "SetValue": 25.7})", 0, write_register(40, 257),
       106, 257, -1, 4, 2},
      {"number 25.15", R"({"signal_id": "6016A2101001", "SetValue": 25.15})", 0,
       write_register(40, 252), 106, 252, -1, 4, 2},
      {"text 25.15", R"({"signal_id": "6016A2101001", "SetValue": "25.15"})", 0,
       write_register(40, 252), 106, 252, -1, 4, 2},
      {"number 0.1", R"({"signal_id": "150800340010", "SetValue": 0.1})", 0, write_register(39, 1),
       110, 1, -1, 4, 2},
      {"number 1e30", R"({"signal_id": "150800340010", "SetValue": 1e30})", -1, std::nullopt, 310,
       77, U, U, 1},
      {"numeric id", R"({"signal_id": 150800340010, "SetValue": 50})", 0, write_register(39, 500),
       110, 500, -1, 4, 2},
      {"comments", "{\"signal_id\": \"6016A2101001\", /* set */ \"SetValue\": \"20\"}", 0,
       write_register(40, 200), 106, 200, -1, 4, 2},
      {"negative", R"({"signal_id": "6016A2101001", "SetValue": "-5"})", -1, std::nullopt, 310, 77,
       U, U, 1},
      {"abc", R"({"signal_id": "6016A2101001", "SetValue": "abc"})", -1, std::nullopt, 310, 77, U,
       U, 1},
      {"empty", R"({"signal_id": "6016A2101001", "SetValue": ""})", -1, std::nullopt, 310, 77, U, U,
       1},
      {"25abc", R"({"signal_id": "6016A2101001", "SetValue": "25abc"})", -1, std::nullopt, 310, 77,
       U, U, 1},
      {"1e3x", R"({"signal_id": "150800340010", "SetValue": "1e3x"})", -1, std::nullopt, 310, 77, U,
       U, 1},
      {"6554", R"({"signal_id": "150800340010", "SetValue": "6554"})", -1, std::nullopt, 310, 77, U,
       U, 1},
      {"no SetValue", R"({"signal_id": "6016A2101001"})", 0, std::nullopt, 310, 77, U, U, 1},
      {"null SetValue", R"({"signal_id": "6016A2101001", "SetValue": null})", 0, std::nullopt, 310,
       77, U, U, 1},
      {"array SetValue", R"({"signal_id": "6016A2101001", "SetValue": ["25"]})", 0, std::nullopt,
       310, 77, U, U, 1},
      {"object SetValue", R"({"signal_id": "6016A2101001", "SetValue": {"v": 1}})", 0, std::nullopt,
       310, 77, U, U, 1},
      {"bool SetValue", R"({"signal_id": "6016A2101001", "SetValue": true})", 0, std::nullopt, 310,
       77, U, U, 1},
      {"switch id", R"({"signal_id": "140800280010", "SetValue": "25"})", 0, std::nullopt, 310, 77,
       U, U, 1},
      {"no id", R"({"SetValue": "25"})", 0, std::nullopt, 310, 77, U, U, 1},
      {"array id", R"({"signal_id": ["6016A2101001"], "SetValue": "25"})", 0, std::nullopt, 310, 77,
       U, U, 1},
      {"bool id", R"({"signal_id": false, "SetValue": "25"})", 0, std::nullopt, 310, 77, U, U, 1},
      {"cut off", R"({"signal_id": "6016A21)", -1, std::nullopt, 310, 77, U, U, 1},
      {"not json", "signal 6016A2101001", -1, std::nullopt, 310, 77, U, U, 1},
      {"top-level array", R"(["6016A2101001", "25"])", -1, std::nullopt, 310, 77, U, U, 1},
      {"top-level number", "25", -1, std::nullopt, 310, 77, U, U, 1},
      {"top-level string", R"("6016A2101001")", -1, std::nullopt, 310, 77, U, U, 1},
      {"deep array", deep_array, -1, std::nullopt, 310, 77, U, U, 1},
      {"deep object", deep_object, -1, std::nullopt, 310, 77, U, U, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bus.requests.clear();
    services.calls.clear();
    // 77 is an echo that none of these settings produces, so a row that still finds it shows that
    // no fixed command ran.
    device.expected_echo = 77;
    // command_result is -1 in each row, refusals included. This differs from a refused 106 or 110,
    // which leaves 3.
    expect_outcome(call(310, c.document), {c.result, c.request, c.step, c.expected_echo, -1,
                                           c.out_value, c.out_len, c.open_ports});
  }
}

// 3277 becomes 32770 tenths, above the signed 16-bit maximum of 32767. Read as a signed short, the
// echo would be -32766 and never match, so both sides of the comparison have to stay unsigned.
TEST_F(Signal, SettingAboveSignedRangeIsConfirmedByItsEcho) {
  call(310, R"({"signal_id": "6016A2101001", "SetValue": "3277"})");
  answer_registers({32770});
  EXPECT_EQ(device.command_result, 1);
}

TEST_F(Signal, RecognisedIdLeavesTheStateOfTheFixedCommand) {
  // A second device receives the same setting through code 106 and serves as the reference. It
  // starts without the fixture's preset state, so equal fields afterwards come from the command
  // and not from a shared starting point.
  KV7120PD9HX2 by_code;
  int out = 0;
  int len = 0;
  // The value 25 as two little-endian bytes; the length is given explicitly because the second
  // byte is zero.
  by_code.DeviceIoControl(106, "\x19\x00", 2, &out, 4, len);
  call(310, R"({"signal_id": "6016A2101001", "SetValue": "25"})");
  // Both devices should now be at step 106 with echo 250 and result -1, so a later answer is
  // judged the same way whichever code was used.
  EXPECT_EQ(device.step, by_code.step);
  EXPECT_EQ(device.expected_echo, by_code.expected_echo);
  EXPECT_EQ(device.command_result, by_code.command_result);
}

}  // namespace
}  // namespace kv::test

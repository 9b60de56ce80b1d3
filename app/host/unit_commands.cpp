/*
 * Translates between the command vocabulary and the device's calls, in both directions.
 * device_call() picks an encoder from a table by the action's number, and the encoder lays out the
 * code and the input bytes. command_of_call() goes the other way: it checks the length or form of
 * the input where the code asks for one, and sets the error when it returns nothing. Both
 * directions rest on the 16-bit layout shared by put_u16() and u16_at().
 */
#include "app/host/unit_commands.h"

#include <jsoncpp/json/writer.h>

#include "app/base/json_reading.h"

namespace kv::app {
namespace {

// The first 16-bit field of each is an address, the rest values; a register holds 16 bits.
constexpr std::size_t kMaxInput = 2 + 2 * 123;
// Code 310's document, which comes in a line of the control socket: no larger than one.
constexpr JsonLimits kSetValueDocument{64u << 10, 8};

// Keeps the low 16 bits, low byte first: 300 (0x012C) is appended as 0x2C, 0x01. Higher bits are
// dropped, so the range is the caller's to keep.
void put_u16(std::vector<unsigned char>& bytes, int value) {
  bytes.push_back(static_cast<unsigned char>(value & 0xFF));
  bytes.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

// Reads back what put_u16() wrote: 0x2C, 0x01 give 44 + 256 * 1 = 300. Both bytes must exist; the
// callers check the length first.
int u16_at(const std::vector<unsigned char>& bytes, std::size_t at) {
  return bytes[at] + 256 * bytes[at + 1];
}

std::vector<unsigned char> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

// Code 310's input: {"signal_id": ID, "SetValue": TEXT}.
std::vector<unsigned char> set_value_document(const std::string& id, const std::string& value) {
  Json::Value document(Json::objectValue);
  document["signal_id"] = id;
  document["SetValue"] = value;
  Json::StreamWriterBuilder writer;
  // With an empty indentation jsoncpp writes the document on one line.
  writer["indentation"] = "";
  return bytes_of(Json::writeString(writer, document));
}

DeviceCall fixed(const UnitCommand& command) {
  return {command.action == UnitAction::on ? kUnitOn : kUnitOff, {}};
}

DeviceCall set_point(const UnitCommand& command) {
  // Code and id come from the same row of kSignals, so they cannot disagree.
  const SignalRow& signal = signal_for(command.action);
  return {signal.code, set_value_document(signal.id, tenths_text(command.tenths))};
}

DeviceCall registers(const UnitCommand& command) {
  DeviceCall call{command.action == UnitAction::write_register ? kWriteRegister : kWriteRegisters,
                  {}};
  // The address goes first, then the values: value 7 for address 300 gives 2C 01 07 00.
  put_u16(call.input, command.address);
  for (int value : command.values) put_u16(call.input, value);
  return call;
}

DeviceCall signal_switch(const UnitCommand& command) {
  return {kSignalSwitch, bytes_of(command.signal_id)};
}

DeviceCall signal_value(const UnitCommand& command) {
  return {kSignalSetValue, set_value_document(command.signal_id, command.value_text)};
}

struct Encoder {
  UnitAction action;
  DeviceCall (*encode)(const UnitCommand&);
};

// One row per action, in the order of UnitAction.
// clang-format off
constexpr Encoder kEncoders[] = {
  {UnitAction::on,              fixed},
  {UnitAction::off,             fixed},
  {UnitAction::temperature,     set_point},
  {UnitAction::humidity,        set_point},
  {UnitAction::write_register,  registers},
  {UnitAction::write_registers, registers},
  {UnitAction::signal_switch,   signal_switch},
  {UnitAction::signal_value,    signal_value},
};
// clang-format on

static_assert(one_row_per_action(kEncoders), "one encoder per action, in the order of UnitAction");

// Code 310's input as an earlier client wrote it; nothing when it is no such document.
std::optional<UnitCommand> set_value_of(const std::vector<unsigned char>& input) {
  const char* text = reinterpret_cast<const char*>(input.data());
  const JsonText read = read_json(std::string_view(text, input.size()), kSetValueDocument);
  const Json::Value& document = read.value;
  // The order matters: members are looked up only once the document is known to be an object, and
  // a missing member reads as null, which is not a string.
  if (!read || !document.isObject() || !document["signal_id"].isString() ||
      !document["SetValue"].isString()) {
    return std::nullopt;
  }
  return UnitCommand::signal_value(document["signal_id"].asString(),
                                   document["SetValue"].asString());
}

}  // namespace

DeviceCall device_call(const UnitCommand& command) {
  // The action serves as the index; the static_assert on kEncoders keeps the table in the order of
  // the enum.
  return kEncoders[static_cast<int>(command.action)].encode(command);
}

std::optional<UnitCommand> command_of_call(const DeviceCall& call, std::string& error) {
  const std::vector<unsigned char>& in = call.input;
  const std::size_t n = in.size();
  switch (call.code) {
    case kUnitOn:
      return UnitCommand::switch_on();
    case kUnitOff:
      return UnitCommand::switch_off();
    case kTemperatureSetting:
    case kHumiditySetting:
      // Whole units, as these codes take them.
      if (n == 2) {
        // The command counts in tenths: input 16 00 is 22 whole units, so 220 tenths.
        const long tenths = 10L * u16_at(in, 0);
        return call.code == kTemperatureSetting ? UnitCommand::temperature(tenths)
                                                : UnitCommand::humidity(tenths);
      }
      error = "code " + std::to_string(call.code) + " takes 2 bytes: the setting in whole units";
      return std::nullopt;
    case kWriteRegister:
      if (n == 4) return UnitCommand::write_register(u16_at(in, 0), u16_at(in, 2));
      error = "code 206 takes 4 bytes: the address and the value";
      return std::nullopt;
    case kWriteRegisters:
      // At least one value must follow the address, an odd length would cut a value in half, and
      // the longest input is 2 + 2 * 123 = 248 bytes.
      if (n >= 4 && n % 2 == 0 && n <= kMaxInput) {
        std::vector<int> values;
        for (std::size_t at = 2; at < n; at += 2) values.push_back(u16_at(in, at));
        return UnitCommand::write_registers(u16_at(in, 0), std::move(values));
      }
      error = "code 210 takes the first address and 1 to 123 values, 2 bytes each";
      return std::nullopt;
    case kSignalSwitch:
      // The bytes become the id as they are, even when there are none; no length is checked here.
      return UnitCommand::signal_switch(std::string(in.begin(), in.end()));
    case kSignalSetValue:
      if (std::optional<UnitCommand> command = set_value_of(in)) return command;
      error = "code 310 takes {\"signal_id\": ID, \"SetValue\": TEXT}";
      return std::nullopt;
    default:
      error = "code " + std::to_string(call.code) + " is no command";
      return std::nullopt;
  }
}

std::string abandoned_text(int code, const UnitCommand& command) {
  return "command " + std::to_string(code) + " (" + command_text(command) +
         ") abandoned by the stop before the unit answered; whether it took it is not known";
}

}  // namespace kv::app

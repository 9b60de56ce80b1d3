#pragma once

namespace kv {

// Codes of DeviceIoControl.
enum CommandCode : int {
  kUnitOn = 100,
  kUnitOff = 102,
  kTemperatureSetting = 106,
  kHumiditySetting = 110,
  kWriteRegister = 206,
  kWriteRegisters = 210,
  kSignalSetValue = 310,
  kSignalSwitch = 320,
  kViewText = 801,
  kViewObject = 803,
};

// The unit's on/off coil and its two set-point registers (in tenths).
constexpr int kOnOffCoil = 176;
constexpr int kTemperatureRegister = 40;
constexpr int kHumidityRegister = 39;

enum class Write { coil, register_single, registers };

// What a command's answer must carry to confirm it: w0 equal to the expected echo, or (for a
// multiple write) w0 equal to the function code 16 and w1 equal to the expected echo.
enum class Echo { first_word, quantity_after_function_code };

// One write command: where it writes and how its answer is judged. `address` < 0 means that
// the command's input names the address.
struct WriteCommand {
  int code;
  Write write;
  int address;
  Echo echo;
  bool replies_pending;  // stores -1 (pending) in `out` when it has room for 4 bytes
};

// clang-format off
inline constexpr WriteCommand kWriteCommands[] = {
  {kUnitOn,             Write::coil,            kOnOffCoil,           Echo::first_word, true},
  {kUnitOff,            Write::coil,            kOnOffCoil,           Echo::first_word, true},
  {kTemperatureSetting, Write::register_single, kTemperatureRegister, Echo::first_word, true},
  {kHumiditySetting,    Write::register_single, kHumidityRegister,    Echo::first_word, true},
  {kWriteRegister,      Write::register_single, -1,                   Echo::first_word, false},
  {kWriteRegisters,     Write::registers,       -1,                   Echo::quantity_after_function_code, false},
};
// clang-format on

constexpr const WriteCommand* find_write_command(int code) {
  for (const WriteCommand& command : kWriteCommands) {
    if (command.code == code) return &command;
  }
  return nullptr;
}

// Signal ids: code 320 switches the unit, code 310 writes a setting; each acts like the fixed
// command it names.
struct SignalId {
  const char* id;
  int code;
  int acts_as;
};

// clang-format off
inline constexpr SignalId kSignalIds[] = {
  {"601500201001", kSignalSwitch,   kUnitOn},
  {"140800280010", kSignalSwitch,   kUnitOn},
  {"601500200001", kSignalSwitch,   kUnitOff},
  {"140800300010", kSignalSwitch,   kUnitOff},
  {"6016A2101001", kSignalSetValue, kTemperatureSetting},
  {"150800310010", kSignalSetValue, kTemperatureSetting},
  {"150800340010", kSignalSetValue, kHumiditySetting},
};
// clang-format on

}  // namespace kv

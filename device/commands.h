#pragma once

#include "view/device_model.h"

namespace kv {

// How the device performs the write commands of the model's codes (view/device_model.h).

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

}  // namespace kv

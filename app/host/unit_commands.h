#pragma once

#include <string>
#include <vector>

#include "app/base/unit_command.h"
#include "app/host/io_codes.h"

namespace kv::app {

// The command vocabulary (UnitCommand, app/base/unit_command.h) as the device takes it: one
// encoder per action, whatever origin the command came from.

// A DeviceIoControl call: its code and input, 16-bit fields least significant byte first.
struct DeviceCall {
  int code;
  std::vector<unsigned char> input;
};

DeviceCall device_call(const UnitCommand& command);

// The line said when a stop ends the wait for the unit's answer to `command` (code `code`):
// "command 100 (on) abandoned by the stop before the unit answered; whether it took it is not
// known".
std::string abandoned_text(int code, const UnitCommand& command);

// The signal ids the device knows, kvhost's own copy (tests check it against the device's):
// code 320 switches the unit, code 310 sets a value; each acts like the action it names.
struct SignalRow {
  const char* id;
  IoCode code;
  UnitAction acts_as;  // on, off, temperature or humidity
  const char* what;
};

// clang-format off
inline constexpr SignalRow kSignals[] = {
  {"601500201001", kSignalSwitch,   UnitAction::on,          "switch the unit on"},
  {"140800280010", kSignalSwitch,   UnitAction::on,          "switch the unit on"},
  {"601500200001", kSignalSwitch,   UnitAction::off,         "switch the unit off"},
  {"140800300010", kSignalSwitch,   UnitAction::off,         "switch the unit off"},
  {"6016A2101001", kSignalSetValue, UnitAction::temperature, "SETVALUE: temperature setting in °C, to a tenth"},
  {"150800310010", kSignalSetValue, UnitAction::temperature, "SETVALUE: temperature setting in °C, to a tenth"},
  {"150800340010", kSignalSetValue, UnitAction::humidity,    "SETVALUE: humidity setting in %RH, to a tenth"},
};
// clang-format on

// The id through which a set point is written: the first that acts as `action`. The fixed
// codes 106 and 110 take whole units only; the signal takes tenths.
constexpr const SignalRow& signal_for(UnitAction action) {
  for (const SignalRow& row : kSignals) {
    if (row.acts_as == action) return row;
  }
  return kSignals[0];
}

static_assert(signal_for(UnitAction::temperature).acts_as == UnitAction::temperature &&
                  signal_for(UnitAction::humidity).acts_as == UnitAction::humidity,
              "each set point has its signal id");

// The command that a DeviceIoControl call stands for, as earlier clients of the control socket
// sent them: codes 100, 102, 106 and 110 (whole units), 206, 210, 310 and 320; nothing for any
// other call, with the reason in `error`.
std::optional<UnitCommand> command_of_call(const DeviceCall& call, std::string& error);

}  // namespace kv::app

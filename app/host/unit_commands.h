#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/base/unit_command.h"
#include "view/device_model.h"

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

// What the signal ids of the model (kSignalIds) stand for, by the fixed command each acts as:
// the action of the vocabulary and, for the help, what it does.
struct SignalAction {
  int fixed_code;
  UnitAction action;
  const char* what;
};
// clang-format off
inline constexpr SignalAction kSignalActions[] = {
  {kUnitOn,             UnitAction::on,          "switch the unit on"},
  {kUnitOff,            UnitAction::off,         "switch the unit off"},
  {kTemperatureSetting, UnitAction::temperature, "SETVALUE: temperature setting in °C, to a tenth"},
  {kHumiditySetting,    UnitAction::humidity,    "SETVALUE: humidity setting in %RH, to a tenth"},
};
// clang-format on

// A signal id as kvhost sends it: code 320 switches the unit, code 310 sets a value; each acts
// like the action it names.
struct SignalRow {
  const char* id;
  CommandCode code;
  UnitAction acts_as;  // on, off, temperature or humidity
  const char* what;
};

constexpr std::array<SignalRow, std::size(kSignalIds)> signal_rows() {
  std::array<SignalRow, std::size(kSignalIds)> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SignalId& signal = kSignalIds[i];
    rows[i] = {signal.id, static_cast<CommandCode>(signal.code), UnitAction::on, nullptr};
    for (const SignalAction& meaning : kSignalActions) {
      if (meaning.fixed_code == signal.acts_as) {
        rows[i].acts_as = meaning.action;
        rows[i].what = meaning.what;
      }
    }
  }
  return rows;
}

// The model's signal ids, each with its action: derived, so that there is one list of ids.
inline constexpr std::array<SignalRow, std::size(kSignalIds)> kSignals = signal_rows();

constexpr bool every_signal_has_its_action() {
  for (const SignalRow& row : kSignals) {
    if (row.what == nullptr) return false;
  }
  return true;
}
static_assert(every_signal_has_its_action(), "every signal id acts as an action of kvhost's");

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

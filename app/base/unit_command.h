#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// What can be asked of a unit, whatever the origin: the command line, the control socket,
// MQTT, the web page, the demo. Every origin makes one of these; app/host/unit_commands.h
// turns it into the device's code and input, the same way for all.
enum class UnitAction {
  on,               // the unit's on/off coil on
  off,              // and off
  temperature,      // the temperature set point, in tenths of °C
  humidity,         // the humidity set point, in tenths of %RH
  write_register,   // one holding register
  write_registers,  // consecutive holding registers
  signal_switch,    // a switch by the unit's signal id
  signal_value,     // a value set by the unit's signal id, as decimal text
};

struct UnitCommand {
  UnitAction action = UnitAction::on;
  // temperature, humidity: the set point in tenths, as the unit keeps it (235 is 23.5). Not
  // limited here: the device refuses what its register cannot hold.
  long tenths = 0;
  int address = 0;          // write_register(s): the (first) holding register
  std::vector<int> values;  // write_register: one value; write_registers: one per register
  std::string signal_id;    // signal_switch, signal_value
  std::string value_text;   // signal_value: the value as the unit's signal takes it

  static UnitCommand switch_on();
  static UnitCommand switch_off();
  static UnitCommand temperature(long tenths);
  static UnitCommand humidity(long tenths);
  static UnitCommand write_register(int address, int value);
  static UnitCommand write_registers(int start, std::vector<int> values);
  static UnitCommand signal_switch(std::string id);
  static UnitCommand signal_value(std::string id, std::string value);
};

bool operator==(const UnitCommand& a, const UnitCommand& b);

// The set points that commands write, with the values every origin offers, in tenths. The
// register holds 0 to 6553.5 and the device refuses more; the unit's documentation gives no
// narrower range for the temperature, and relative humidity ends at 100 %.
struct CommandedSetPoint {
  UnitAction action;
  const char* point;  // the key of the point that shows it
  long lowest;
  long highest;
};
inline constexpr CommandedSetPoint kCommandedSetPoints[] = {
    {UnitAction::temperature, "temperature_set_point", 0, 65535},
    {UnitAction::humidity, "humidity_set_point", 0, 1000},
};
// The set point that `action` writes; nullptr for an action that writes none.
const CommandedSetPoint* commanded_set_point(UnitAction action);

// What an action takes beside its word, each a member of UnitCommand.
enum class CommandMember { tenths, address, value, values, signal_id, value_text };

// An action: its word, as the command line, MQTT and the control socket spell it ("on",
// "temperature", "register", "signal", ...), and its members in the order written.
struct ActionRow {
  UnitAction action;
  const char* name;
  std::size_t member_count;
  CommandMember members[2];
};

// One row per action, in the order of UnitAction.
const ActionRow& action_row(UnitAction action);

// Whether a table holds one row per action, in the order of UnitAction, so that an action
// indexes it.
template <class Row, std::size_t N>
constexpr bool one_row_per_action(const Row (&rows)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(rows[i].action) != i) return false;
  }
  return N == static_cast<std::size_t>(UnitAction::signal_value) + 1;
}
const char* action_name(UnitAction action);
// The action of a word; nothing for a word that names none. `signal` names signal_switch.
std::optional<UnitAction> action_named(std::string_view name);

// The command as `kvhost command` takes it: "temperature 23.5", "register 40 240",
// "signal 150800340010 55". For the log.
std::string command_text(const UnitCommand& command);

// A set point as people write it, in tenths: "23.5" is 235, "24" 240, "23.55" rounds to 236
// (halves up). Digits with at most one point; nothing for any other text. Values beyond what
// any register holds saturate at kTenthsBeyondAnyRegister, which the device refuses.
std::optional<long> tenths_of(std::string_view text);
constexpr long kTenthsBeyondAnyRegister = 1000000;
// 235 is "23.5", 240 "24.0", -5 "-0.5".
std::string tenths_text(long tenths);

enum class CommandOutcome { confirmed, not_confirmed, rejected, no_answer };

// "confirmed", "not confirmed", "rejected", "no answer".
const char* outcome_text(CommandOutcome outcome);
// The outcome of its word; nothing for any other text.
std::optional<CommandOutcome> outcome_named(std::string_view text);

// What became of a command handed to a poller: the unit's outcome, or why the poller did not
// perform it at all (e.g. no unit of that name).
struct CommandAnswer {
  std::optional<CommandOutcome> outcome;
  std::string refusal;  // without an outcome
};

using CommandDone = std::function<void(const CommandAnswer& answer)>;

// The poller's door for commands from other threads (an MQTT "set" message, the web page).
// Each is performed on the poller's thread between two exchanges, like every command, and
// answered there through `done`.
class CommandEntry {
 public:
  virtual ~CommandEntry() = default;
  // `origin` says where the command came from in the poller's log line ("over MQTT"). False
  // when too many commands wait already: `done` is then never called.
  virtual bool submit(const std::string& unit, const UnitCommand& command,
                      const std::string& origin, CommandDone done) = 0;
};

}  // namespace kv::app

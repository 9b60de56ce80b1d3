#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// What can be asked of a unit, whatever the origin: the command line, the control socket,
// MQTT, the web page, the demo. Every origin that takes text reads it into one of these with
// parse_command (app/base/command_parser.h); app/host/unit_commands.h turns it into the
// device's code and input, the same way for all.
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
  // limited here: parse_command holds what an origin gives to the site's limits, and the device
  // refuses what its register cannot hold.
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

// The set points that commands write, each with the widest range a command may give it, in
// tenths: what its register holds (0 to 6553.5) and its quantity allows. The unit's
// documentation gives no narrower range for the temperature; relative humidity ends at 100 %.
// A site narrows them with its "set-point-limits" (SetPointLimits); every origin's commands are
// held to those (parse_command, app/base/command_parser.h).
struct CommandedSetPoint {
  UnitAction action;
  const char* point;  // the key of the point that shows it
  const char* unit;   // its unit of measure as the limits are told
  long lowest;
  long highest;
};
inline constexpr CommandedSetPoint kCommandedSetPoints[] = {
    {UnitAction::temperature, "temperature_set_point", "°C", 0, 65535},
    {UnitAction::humidity, "humidity_set_point", "%RH", 0, 1000},
};
inline constexpr std::size_t kCommandedSetPointCount = std::size(kCommandedSetPoints);
// The set point that `action` writes; nullptr for an action that writes none.
const CommandedSetPoint* commanded_set_point(UnitAction action);

// The range a command may give a set point, in tenths, both ends included.
struct SetPointRange {
  long lowest;
  long highest;
};

// The ranges of a site's set points: without a word of the site, each set point's widest
// (kCommandedSetPoints).
class SetPointLimits {
 public:
  SetPointLimits();
  // The range of the set point that `action` writes; {0, 0} for an action that writes none.
  SetPointRange of(UnitAction action) const;
  // The range of a set point of kCommandedSetPoints; ignored for an action that writes none.
  void set(UnitAction action, SetPointRange range);

 private:
  SetPointRange ranges[kCommandedSetPointCount];
};

// Which origins offer an action: every origin (switching the unit and its set points: the
// command line, the control socket, MQTT, the web page), or only those of commissioning, on
// the controller itself (the command line and the control socket), which write raw registers
// and signal ids.
enum class CommandScope { operation, commissioning };

// What an action takes beside its word, each a member of UnitCommand.
enum class CommandMember { tenths, address, value, values, signal_id, value_text };

// An action: its word, as every origin spells it ("on", "temperature", "register", "signal",
// ...), the origins that offer it, its members in the order written, and what follows the
// word as a refusal tells it ("one set point, such as 23.5").
struct ActionRow {
  UnitAction action;
  const char* name;
  CommandScope scope;
  std::size_t member_count;
  CommandMember members[2];
  const char* takes;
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
// The same, a word each: the action's word, then each member's text (every value of
// `registers` a word of its own), as parse_command reads them.
std::vector<std::string> command_words(const UnitCommand& command);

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

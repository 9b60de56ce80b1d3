/*
 * Turns commands for a unit into values and into words. Factory functions fill a UnitCommand with
 * its action and the members that action takes. A table of actions then drives the spelling:
 * command_words finds the action's row and writes out the members it names in order, and
 * command_text joins those words with spaces. Outcomes have a table of their own, read in both
 * directions. SetPointLimits keeps its ranges in an array parallel to kCommandedSetPoints.
 */
#include "app/base/unit_command.h"

namespace kv::app {
namespace {

using Member = CommandMember;

using Scope = CommandScope;

// signal_value is spelt "signal" too: a signal id with a value.
// clang-format off
constexpr ActionRow kActions[] = {
  {UnitAction::on,              "on",          Scope::operation,     0, {},                                        "nothing more"},
  {UnitAction::off,             "off",         Scope::operation,     0, {},                                        "nothing more"},
  {UnitAction::temperature,     "temperature", Scope::operation,     1, {Member::tenths},                          "one set point, such as 23.5"},
  {UnitAction::humidity,        "humidity",    Scope::operation,     1, {Member::tenths},                          "one set point, such as 23.5"},
  {UnitAction::write_register,  "register",    Scope::commissioning, 2, {Member::address, Member::value},          "an address and a value"},
  {UnitAction::write_registers, "registers",   Scope::commissioning, 2, {Member::address, Member::values},         "the first address and 1 to 123 values"},
  {UnitAction::signal_switch,   "signal",      Scope::commissioning, 1, {Member::signal_id},                       "a signal id, and a SETVALUE for an id that sets a value"},
  {UnitAction::signal_value,    "signal",      Scope::commissioning, 2, {Member::signal_id, Member::value_text}, "a signal id, and a SETVALUE for an id that sets a value"},
};

// Read by both outcome_text and outcome_named, so a word changed here changes what is written and
// what is understood together.
constexpr struct {
  CommandOutcome outcome;
  const char* text;
} kOutcomes[] = {
  {CommandOutcome::confirmed,     "confirmed"},
  {CommandOutcome::not_confirmed, "not confirmed"},
  {CommandOutcome::rejected,      "rejected"},
  {CommandOutcome::no_answer,     "no answer"},
};
// clang-format on

static_assert(one_row_per_action(kActions), "one row per action, in the order of UnitAction");

// Appends the text of one member. `value` and `values` share a branch because both live in
// command.values: {1, 2, 3} adds three words, an empty vector none.
void add_member_words(const UnitCommand& command, CommandMember member,
                      std::vector<std::string>& words) {
  switch (member) {
    case CommandMember::tenths:
      words.push_back(tenths_text(command.tenths));
      return;
    case CommandMember::address:
      words.push_back(std::to_string(command.address));
      return;
    case CommandMember::value:
    case CommandMember::values:
      for (int value : command.values) words.push_back(std::to_string(value));
      return;
    case CommandMember::signal_id:
      words.push_back(command.signal_id);
      return;
    case CommandMember::value_text:
      words.push_back(command.value_text);
      return;
  }
}

// Leaves every other member at its default, which operator== relies on.
UnitCommand of(UnitAction action) {
  UnitCommand command;
  command.action = action;
  return command;
}

}  // namespace

UnitCommand UnitCommand::switch_on() {
  return of(UnitAction::on);
}

UnitCommand UnitCommand::switch_off() {
  return of(UnitAction::off);
}

UnitCommand UnitCommand::temperature(long tenths) {
  UnitCommand command = of(UnitAction::temperature);
  command.tenths = tenths;
  return command;
}

UnitCommand UnitCommand::humidity(long tenths) {
  UnitCommand command = of(UnitAction::humidity);
  command.tenths = tenths;
  return command;
}

UnitCommand UnitCommand::write_register(int address, int value) {
  UnitCommand command = of(UnitAction::write_register);
  command.address = address;
  command.values = {value};
  return command;
}

UnitCommand UnitCommand::write_registers(int start, std::vector<int> values) {
  UnitCommand command = of(UnitAction::write_registers);
  command.address = start;
  command.values = std::move(values);
  return command;
}

UnitCommand UnitCommand::signal_switch(std::string id) {
  UnitCommand command = of(UnitAction::signal_switch);
  command.signal_id = std::move(id);
  return command;
}

UnitCommand UnitCommand::signal_value(std::string id, std::string value) {
  UnitCommand command = of(UnitAction::signal_value);
  command.signal_id = std::move(id);
  command.value_text = std::move(value);
  return command;
}

// Compares all members, also those the action does not use, so a stray address in an "on" command
// makes it unequal to switch_on().
bool operator==(const UnitCommand& a, const UnitCommand& b) {
  return a.action == b.action && a.tenths == b.tenths && a.address == b.address &&
         a.values == b.values && a.signal_id == b.signal_id && a.value_text == b.value_text;
}

// The result points into the static table, so it stays valid, and its offset from the table's
// start is the index that SetPointLimits uses.
const CommandedSetPoint* commanded_set_point(UnitAction action) {
  for (const CommandedSetPoint& set_point : kCommandedSetPoints) {
    if (set_point.action == action) return &set_point;
  }
  return nullptr;
}

SetPointLimits::SetPointLimits() {
  for (std::size_t i = 0; i < kCommandedSetPointCount; ++i) {
    ranges[i] = {kCommandedSetPoints[i].lowest, kCommandedSetPoints[i].highest};
  }
}

SetPointRange SetPointLimits::of(UnitAction action) const {
  const CommandedSetPoint* set_point = commanded_set_point(action);
  // The pointer difference is the index: humidity is the second row, so it reads ranges[1].
  return set_point == nullptr ? SetPointRange{0, 0}
                              : ranges[static_cast<std::size_t>(set_point - kCommandedSetPoints)];
}

void SetPointLimits::set(UnitAction action, SetPointRange range) {
  const CommandedSetPoint* set_point = commanded_set_point(action);
  if (set_point != nullptr) {
    // Stored as given; keeping lowest at or below highest is up to the caller.
    ranges[static_cast<std::size_t>(set_point - kCommandedSetPoints)] = range;
  }
}

const ActionRow& action_row(UnitAction action) {
  // The enumerator is the index, unchecked at run time; the static_assert on kActions keeps rows
  // and enumerators in step.
  return kActions[static_cast<int>(action)];
}

const char* action_name(UnitAction action) {
  return action_row(action).name;
}

std::optional<UnitAction> action_named(std::string_view name) {
  // The first match wins. "signal" stands in two rows, so their order decides that signal_switch
  // is returned; signal_value never is. Case counts: "ON" names nothing.
  for (const ActionRow& row : kActions) {
    if (name == row.name) return row.action;
  }
  return std::nullopt;
}

std::vector<std::string> command_words(const UnitCommand& command) {
  const ActionRow& row = action_row(command.action);
  std::vector<std::string> words{row.name};
  // member_count has to bound this loop: unused slots of members are zero, which is
  // CommandMember::tenths, so without it "on" would gain the words "0.0 0.0".
  for (std::size_t i = 0; i < row.member_count; ++i) {
    add_member_words(command, row.members[i], words);
  }
  return words;
}

std::string command_text(const UnitCommand& command) {
  std::string text;
  for (const std::string& word : command_words(command)) {
    // An empty text marks the first word, which gets no space before it. Address 40 with values
    // {240, 5} becomes "registers 40 240 5".
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

std::string tenths_text(long tenths) {
  // The sign is taken off first because -5 / 10 is 0 and would lose the minus: magnitude 5 gives
  // "0" and "5", hence "-0.5".
  const long magnitude = tenths < 0 ? -tenths : tenths;
  return (tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." +
         std::to_string(magnitude % 10);
}

const char* outcome_text(CommandOutcome outcome) {
  for (const auto& row : kOutcomes) {
    if (row.outcome == outcome) return row.text;
  }
  // Reached for a value that has no row in kOutcomes; no static_assert guards that table, so a new
  // outcome needs its row added by hand.
  return "no answer";
}

std::optional<CommandOutcome> outcome_named(std::string_view text) {
  for (const auto& row : kOutcomes) {
    if (text == row.text) return row.outcome;
  }
  return std::nullopt;
}

}  // namespace kv::app

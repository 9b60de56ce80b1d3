/*
 * Builds unit commands and converts them, their set points and their outcomes to and from text.
 * Each factory starts from a default command and fills only the members that its action takes. The
 * rows of kActions name those members in written order, and command_text() follows them. The table
 * is indexed by action, which the static_assert protects at compile time.
 */
#include "app/base/unit_command.h"

#include <algorithm>

namespace kv::app {
namespace {

using Member = CommandMember;

// signal_value is spelt "signal" too: a signal id with a value.
// clang-format off
constexpr ActionRow kActions[] = {
  {UnitAction::on,              "on",          0, {}},
  {UnitAction::off,             "off",         0, {}},
  {UnitAction::temperature,     "temperature", 1, {Member::tenths}},
  {UnitAction::humidity,        "humidity",    1, {Member::tenths}},
  {UnitAction::write_register,  "register",    2, {Member::address, Member::value}},
  {UnitAction::write_registers, "registers",   2, {Member::address, Member::values}},
  {UnitAction::signal_switch,   "signal",      1, {Member::signal_id}},
  {UnitAction::signal_value,    "signal",      2, {Member::signal_id, Member::value_text}},
};

// Searched by value in both directions, so the order of these rows does not matter.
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

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string member_text(const UnitCommand& command, CommandMember member) {
  switch (member) {
    case CommandMember::tenths:
      return tenths_text(command.tenths);
    case CommandMember::address:
      return std::to_string(command.address);
    case CommandMember::value:
    case CommandMember::values: {
      std::string text;
      // One value and several share this path, as both are kept in `values`: {240, 241} gives "240
      // 241".
      for (int value : command.values) text += (text.empty() ? "" : " ") + std::to_string(value);
      return text;
    }
    case CommandMember::signal_id:
      return command.signal_id;
    case CommandMember::value_text:
      return command.value_text;
  }
  return "";
}

// Members the action does not use keep their defaults, so two commands built alike compare equal.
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
  // Kept as a list of one, yet not equal to write_registers() with the same single value, because
  // the actions differ.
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

bool operator==(const UnitCommand& a, const UnitCommand& b) {
  return a.action == b.action && a.tenths == b.tenths && a.address == b.address &&
         a.values == b.values && a.signal_id == b.signal_id && a.value_text == b.value_text;
}

const CommandedSetPoint* commanded_set_point(UnitAction action) {
  for (const CommandedSetPoint& set_point : kCommandedSetPoints) {
    if (set_point.action == action) return &set_point;
  }
  return nullptr;
}

const ActionRow& action_row(UnitAction action) {
  // No bounds check: `action` must be one of the enumerators.
  return kActions[static_cast<int>(action)];
}

const char* action_name(UnitAction action) {
  return action_row(action).name;
}

std::optional<UnitAction> action_named(std::string_view name) {
  // The first match wins. Two rows are spelt "signal", and signal_switch is found because its row
  // comes first; a caller that has a value must choose signal_value itself.
  for (const ActionRow& row : kActions) {
    if (name == row.name) return row.action;
  }
  return std::nullopt;
}

std::string command_text(const UnitCommand& command) {
  const ActionRow& row = action_row(command.action);
  std::string text = row.name;
  // Bounded by member_count because unused places in `members` are zero, which reads as `tenths`:
  // "on" would otherwise gain a number.
  for (std::size_t i = 0; i < row.member_count; ++i) {
    text += " " + member_text(command, row.members[i]);
  }
  return text;
}

// Reads digits, then optionally a point and more digits, working in integers throughout. For
// "23.55", units is 23, tenth is 5 and round_up is set: 230 + 5 + 1 = 236.
std::optional<long> tenths_of(std::string_view text) {
  std::size_t i = 0;
  long units = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    // Capped at every digit, so a text of any length cannot overflow the long.
    units = std::min(units * 10 + (text[i] - '0'), kTenthsBeyondAnyRegister);
  }
  // A digit is required before the point, so ".5" and signed numbers give nothing.
  if (i == 0) return std::nullopt;
  long tenth = 0;
  bool round_up = false;
  if (i < text.size() && text[i] == '.') {
    const std::size_t first = ++i;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      if (i == first) tenth = text[i] - '0';
      // Only the second decimal decides the rounding; later ones must be digits but do not count,
      // so "23.549" is 235.
      if (i == first + 1) round_up = text[i] >= '5';
    }
    // A point without a digit after it, as in "24.", is refused.
    if (i == first) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // The carry needs no special case: "0.96" gives 0 + 9 + 1 = 10, which is 1.0. The sum is capped
  // again because units may already be at the limit.
  return std::min(units * 10 + tenth + (round_up ? 1 : 0), kTenthsBeyondAnyRegister);
}

std::string tenths_text(long tenths) {
  // The sign is added separately because -5 / 10 is 0, which would lose it.
  const long magnitude = tenths < 0 ? -tenths : tenths;
  return (tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." +
         std::to_string(magnitude % 10);
}

const char* outcome_text(CommandOutcome outcome) {
  for (const auto& row : kOutcomes) {
    if (row.outcome == outcome) return row.text;
  }
  return "no answer";
}

std::optional<CommandOutcome> outcome_named(std::string_view text) {
  // The match is exact, including case and the space in "not confirmed".
  for (const auto& row : kOutcomes) {
    if (text == row.text) return row.outcome;
  }
  return std::nullopt;
}

}  // namespace kv::app

#include "app/base/command_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kv::app {
namespace {

// A register holds 16 bits; one write carries at most 123 of them (Modbus function 16).
constexpr long kMaxRegisterValue = 0xFFFF;
constexpr std::size_t kMaxWriteRegisters = 123;
// How much of a word from outside a refusal repeats.
constexpr std::size_t kShownLength = 24;

ParsedCommand refused(std::string why) {
  return {std::nullopt, std::move(why)};
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A word from outside as a refusal repeats it: printable ASCII, other bytes as "?", and cut
// short, so that a refusal stays one readable line in a log or a terminal.
std::string shown(std::string_view word) {
  std::string text;
  for (const char c : word.substr(0, kShownLength)) {
    text += c >= ' ' && c <= '~' ? c : '?';
  }
  return word.size() > kShownLength ? text + "..." : text;
}

// What a set point's text is, by the rule of parse_command.
enum class Reading { number, negative, thousands, none };

struct TenthsReading {
  Reading reading;
  long tenths;
};

TenthsReading read_tenths(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::size_t i = 0;
  long units = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    units = std::min(units * 10 + (text[i] - '0'), kTenthsBeyondAnyRegister);
  }
  if (i == 0) return {Reading::none, 0};
  long tenth = 0;
  bool round_up = false;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    const bool comma = text[i] == ',';
    const std::size_t first = ++i;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      if (i == first) tenth = text[i] - '0';
      if (i == first + 1) round_up = text[i] >= '5';
    }
    if (i == first || i != text.size()) return {Reading::none, 0};
    if (comma && i - first == 3) return {Reading::thousands, 0};
  }
  if (i != text.size()) return {Reading::none, 0};
  const long tenths = std::min(units * 10 + tenth + (round_up ? 1 : 0), kTenthsBeyondAnyRegister);
  return {negative ? Reading::negative : Reading::number, tenths};
}

// A set point's text in tenths within `range`; why not in `refusal`, which starts with
// `subject` ("temperature", "signal 6016A2101001 SETVALUE").
std::optional<long> read_set_point(const std::string& subject, std::string_view text,
                                   SetPointRange range, std::string& refusal) {
  const TenthsReading read = read_tenths(text);
  const std::string given = ", not " + shown(text);
  switch (read.reading) {
    case Reading::number:
      if (read.tenths >= range.lowest && read.tenths <= range.highest) return read.tenths;
      break;
    case Reading::negative:
      break;
    case Reading::thousands:
      refusal = subject + " must be a number such as 23.5" + given +
                ": a comma before three digits could group thousands; write the number with a "
                "point, or without the comma";
      return std::nullopt;
    case Reading::none:
      refusal = subject + " must be a number such as 23.5" + given;
      return std::nullopt;
  }
  refusal = subject + " must be " + tenths_text(range.lowest) + " to " +
            tenths_text(range.highest) + given;
  return std::nullopt;
}

// A register's address or value: decimal digits, 0 to 65535.
std::optional<int> read_word(const std::string& subject, std::string_view text,
                             std::string& refusal) {
  long value = 0;
  for (const char c : text) {
    if (!is_digit(c)) {
      value = -1;
      break;
    }
    value = std::min(value * 10 + (c - '0'), kMaxRegisterValue + 1);
  }
  if (text.empty() || value < 0 || value > kMaxRegisterValue) {
    refusal = subject + " must be 0 to 65535, not " + shown(text);
    return std::nullopt;
  }
  return static_cast<int>(value);
}

bool offered(CommandScope action, CommandScope origin) {
  return action == CommandScope::operation || origin == CommandScope::commissioning;
}

// "on, off, temperature, humidity": the words an origin of `scope` takes.
std::string action_list(CommandScope scope) {
  std::string list;
  for (int i = 0; i <= static_cast<int>(UnitAction::signal_value); ++i) {
    const ActionRow& row = action_row(static_cast<UnitAction>(i));
    if (!offered(row.scope, scope) || row.action == UnitAction::signal_value) continue;
    list += (list.empty() ? "" : ", ") + std::string(row.name);
  }
  return list;
}

// "601500201001 (switch the unit on), ...": what `signal` takes.
std::string signal_list(const std::vector<SignalUse>& signals) {
  std::string text;
  for (const SignalUse& signal : signals) {
    text += (text.empty() ? "" : ", ") + signal.id + " (" + signal.what + ")";
  }
  return text;
}

// The signal of `id`, fit for `action`: a switch, or one that sets a value.
const SignalUse* read_signal(UnitAction action, const std::string& id, const CommandRules& rules,
                             std::string& refusal) {
  const auto found = std::find_if(rules.signals.begin(), rules.signals.end(),
                                  [&](const SignalUse& signal) { return signal.id == id; });
  if (found == rules.signals.end()) {
    refusal = "unknown signal id " + shown(id) + "; the ids: " + signal_list(rules.signals);
    return nullptr;
  }
  const bool with_value = action == UnitAction::signal_value;
  if (found->sets_value == with_value) return &*found;
  if (with_value) {
    refusal = "signal " + id + " switches the unit (" + found->what + ") and takes no SETVALUE";
  } else {
    static const std::string prefix = "SETVALUE: ";
    const std::string& what = found->what;
    refusal = "signal " + id + " sets a value and needs a SETVALUE (" +
              (what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what) + ")";
  }
  return nullptr;
}

// Reads the words of each member of `command`'s action, from words[1] on; the refusal, or "".
std::string read_members(const std::vector<std::string>& words, const CommandRules& rules,
                         UnitCommand& command) {
  const ActionRow& row = action_row(command.action);
  const std::string name = row.name;
  std::string refusal;
  const SignalUse* signal = nullptr;
  std::size_t at = 1;
  for (std::size_t m = 0; m < row.member_count; ++m) {
    switch (row.members[m]) {
      case CommandMember::tenths: {
        const std::optional<long> tenths =
            read_set_point(name, words[at++], rules.limits.of(command.action), refusal);
        if (!tenths) return refusal;
        command.tenths = *tenths;
        break;
      }
      case CommandMember::address: {
        const std::optional<int> address = read_word(name + " address", words[at++], refusal);
        if (!address) return refusal;
        command.address = *address;
        break;
      }
      case CommandMember::value:
      case CommandMember::values:
        for (; at < words.size(); ++at) {
          const std::optional<int> value = read_word(name + " value", words[at], refusal);
          if (!value) return refusal;
          command.values.push_back(*value);
        }
        if (command.address + static_cast<long>(command.values.size()) - 1 > kMaxRegisterValue) {
          return name + ": the last register would be past 65535";
        }
        break;
      case CommandMember::signal_id:
        command.signal_id = words[at++];
        signal = read_signal(command.action, command.signal_id, rules, refusal);
        if (signal == nullptr) return refusal;
        break;
      case CommandMember::value_text: {
        std::string text = words[at++];
        // A SETVALUE of a set point is held to its rule and its limits, and goes to the device
        // with a point, which it reads to the same tenths.
        if (signal != nullptr && commanded_set_point(signal->acts_as) != nullptr) {
          if (!read_set_point("signal " + command.signal_id + " SETVALUE", text,
                              rules.limits.of(signal->acts_as), refusal)) {
            return refusal;
          }
          std::replace(text.begin(), text.end(), ',', '.');
        }
        command.value_text = std::move(text);
        break;
      }
    }
  }
  return "";
}

}  // namespace

ParsedCommand parse_command(const std::vector<std::string>& words, CommandScope scope,
                            const CommandRules& rules) {
  const std::optional<UnitAction> named =
      words.empty() ? std::nullopt : action_named(words.front());
  if (!named || !offered(action_row(*named).scope, scope)) {
    return refused(
        (words.empty() ? std::string("no action") : "unknown action " + shown(words[0])) +
        "; the actions: " + action_list(scope));
  }
  const std::size_t given = words.size() - 1;
  // "signal" names a switch, and with a SETVALUE a value set.
  const UnitAction action =
      *named == UnitAction::signal_switch && given == 2 ? UnitAction::signal_value : *named;
  const ActionRow& row = action_row(action);
  const bool fits = action == UnitAction::write_registers
                        ? given >= 2 && given <= 1 + kMaxWriteRegisters
                        : given == row.member_count;
  if (!fits) return refused(std::string(row.name) + " takes " + row.takes);
  UnitCommand command;
  command.action = action;
  std::string refusal = read_members(words, rules, command);
  if (!refusal.empty()) return refused(std::move(refusal));
  return {std::move(command), ""};
}

std::optional<long> tenths_of(std::string_view text) {
  const TenthsReading read = read_tenths(text);
  if (read.reading != Reading::number) return std::nullopt;
  return read.tenths;
}

std::string decimal_text(double value) {
  if (!std::isfinite(value)) return "";
  // The longest: 309 digits before the point, or 324 places after it.
  char text[400];
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (written.ec != std::errc()) return "";
  return std::string(text, written.ptr);
}

std::string set_point_limits_text(const SetPointLimits& limits) {
  std::string text;
  for (const CommandedSetPoint& set_point : kCommandedSetPoints) {
    const SetPointRange range = limits.of(set_point.action);
    text += (text.empty() ? "" : ", ") + std::string(action_name(set_point.action)) + " " +
            tenths_text(range.lowest) + " to " + tenths_text(range.highest) + " " + set_point.unit;
  }
  return text;
}

}  // namespace kv::app

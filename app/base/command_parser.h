#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/unit_command.h"

namespace kv::app {

// A signal id as the device knows it, for the commands that name one.
struct SignalUse {
  std::string id;
  bool sets_value;     // takes a SETVALUE (code 310), else switches the unit (code 320)
  UnitAction acts_as;  // on, off, temperature or humidity
  std::string what;    // what it does, for the refusals: "switch the unit on"
};

// What parse_command holds a command to: the site's limits of its set points, and the signal
// ids that `signal` may name (none: every id is refused).
struct CommandRules {
  SetPointLimits limits;
  std::vector<SignalUse> signals;
};

struct ParsedCommand {
  std::optional<UnitCommand> command;
  std::string refusal;  // without a command: why, one line that says what is valid
};

// The one reading of a command, whatever its origin: the action's word and what follows it,
// a word each, as the command line takes them ("temperature" "23.5", "register" "40" "240",
// "signal" ID [SETVALUE]). Each origin turns its own form into these words (a JSON member's
// text, a form field as typed) and shows the refusal as it is. An origin of `scope`
// operation takes only the actions of that scope.
//
// A set point (also a SETVALUE of a signal id that sets one) is digits with at most one
// decimal separator, a point or a comma, followed by at least one digit: "23.5", "23,5",
// "24". It is rounded to the nearest tenth, halves up ("23.55" is 23.6, "23.549" 23.5), as
// the device rounds a SETVALUE, and must lie within the site's limits. A comma before exactly
// three digits ("1,000") could be a thousands separator and is refused, as are signs, blanks
// and exponents. Addresses and register values are decimal digits, 0 to 65535.
ParsedCommand parse_command(const std::vector<std::string>& words, CommandScope scope,
                            const CommandRules& rules);

// A set point's text by the rule above, in tenths; nothing for text that is no such number.
// Values beyond any register saturate at kTenthsBeyondAnyRegister.
std::optional<long> tenths_of(std::string_view text);
constexpr long kTenthsBeyondAnyRegister = 1000000;

// A number that came as a binary double (a JSON number) as its shortest decimal text that
// reads back as the same double, without an exponent: 23.55 is "23.55", never
// "23.550000000000001"; 1e-5 is "0.00001". "" for infinities and NaN.
std::string decimal_text(double value);

// "temperature 16.0 to 32.0 °C, humidity 30.0 to 70.0 %RH".
std::string set_point_limits_text(const SetPointLimits& limits);

}  // namespace kv::app

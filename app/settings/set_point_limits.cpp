/*
 * Reads the site's set point limits from JSON into whole tenths and checks them against the range
 * of each set point. One reader, read_limits, does both jobs: set_point_limit_problems keeps its
 * faults and drops the limits, while set_point_limits_of keeps the limits and throws on the first
 * fault. The two therefore cannot disagree about what is valid.
 */
#include "app/settings/set_point_limits.h"

#include "app/base/command_parser.h"
#include "app/base/setup_error.h"
#include "app/settings/setting_error.h"

namespace kv::app {
namespace {

// A number of the file to a tenth, in tenths: 16 is 160, 22.5 is 225, -1 is -10; nothing for
// 22.25, a text or a boolean.
std::optional<long> exact_tenths(const Json::Value& value) {
  if (!value.isNumeric() || value.isBool()) return std::nullopt;
  // Worked on as decimal text, so that digits are counted exactly and no binary rounding decides:
  // 22.5 becomes "22.5" and 16 becomes "16".
  std::string text =
      value.type() == Json::realValue ? decimal_text(value.asDouble()) : value.asString();
  // The sign is taken off before tenths_of and put back at the end: -1 becomes "1", then 10, then
  // -10.
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.erase(0, 1);
  const std::size_t point = text.find('.');
  // The point and one digit make 2 characters. "22.5" has 4 - 2 = 2 and passes; "22.25" has 5 - 2
  // = 3 and is refused rather than rounded.
  if (point != std::string::npos && text.size() - point > 2) return std::nullopt;
  const std::optional<long> tenths = tenths_of(text);
  if (!tenths) return std::nullopt;
  return negative ? -*tenths : *tenths;
}

// Returns a pointer into the table kCommandedSetPoints, or nullptr for an unknown name; the caller
// owns nothing.
const CommandedSetPoint* set_point_named(const std::string& name) {
  for (const CommandedSetPoint& set_point : kCommandedSetPoints) {
    if (name == action_name(set_point.action)) return &set_point;
  }
  return nullptr;
}

std::string set_point_names() {
  std::string names;
  for (const CommandedSetPoint& set_point : kCommandedSetPoints) {
    names += (names.empty() ? "" : ", ") + std::string(action_name(set_point.action));
  }
  return names;
}

// The limits of `value`, every fault of it in `problems`.
SetPointLimits read_limits(const Json::Value& value, std::vector<std::string>& problems) {
  SetPointLimits limits;
  // A missing key is no fault and leaves the limits as they are by default.
  if (value.isNull()) return limits;
  if (!value.isObject()) {
    problems.push_back(
        "{set-point-limits} must be an object such as {{\"temperature\": [16, 32], "
        "\"humidity\": [30, 70]}");
    return limits;
  }
  for (const std::string& name : value.getMemberNames()) {
    // The name comes from the file, so it is quoted and made literal: a brace in it must not be
    // read as a {key} by setting_error.
    const std::string quoted = literal(quoted_key(name));
    const CommandedSetPoint* set_point = set_point_named(name);
    if (set_point == nullptr) {
      problems.push_back("{set-point-limits}: " + quoted + " is no set point (" +
                         set_point_names() + ")");
      // Goes on with the next name, so one call reports the faults of all set points.
      continue;
    }
    const Json::Value& pair = value[name];
    // Checked before pair[0] and pair[1] are read; another shape leaves both limits empty and gets
    // the same message as a number that is not exact.
    const bool two = pair.isArray() && pair.size() == 2;
    const std::optional<long> low = two ? exact_tenths(pair[0]) : std::nullopt;
    const std::optional<long> high = two ? exact_tenths(pair[1]) : std::nullopt;
    if (!low || !high) {
      // Only LOW is held against the lowest and HIGH against the highest; the order test after it
      // closes the gap. Within 160 to 300, [40, 20] passes the range test as 400 and 200 and is
      // caught by the order test.
      problems.push_back("{set-point-limits}: " + quoted +
                         " must be [LOW, HIGH], two numbers to a tenth");
    } else if (*low < set_point->lowest || *high > set_point->highest) {
      problems.push_back("{set-point-limits}: " + quoted + " must lie within " +
                         tenths_text(set_point->lowest) + " to " + tenths_text(set_point->highest) +
                         " " + set_point->unit);
    } else if (*low > *high) {
      problems.push_back("{set-point-limits}: " + quoted +
                         " must be [LOW, HIGH] with LOW at most HIGH");
    } else {
      // Reached only by a faultless pair, so a set point with a fault keeps its default range.
      limits.set(set_point->action, {*low, *high});
    }
  }
  return limits;
}

}  // namespace

std::vector<std::string> set_point_limit_problems(const Settings& settings) {
  std::vector<std::string> problems;
  read_limits(settings.set_point_limits, problems);
  return problems;
}

SetPointLimits set_point_limits_of(const Settings& settings) {
  std::vector<std::string> problems;
  const SetPointLimits limits = read_limits(settings.set_point_limits, problems);
  // Limits read beside a fault are incomplete and must not be used, hence the throw before the
  // return.
  if (!problems.empty()) throw SetupError(setting_error(settings, problems.front()));
  return limits;
}

}  // namespace kv::app

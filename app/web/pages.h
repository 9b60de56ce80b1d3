#pragma once

#include <string>
#include <vector>

#include "app/base/unit_command.h"
#include "app/web/site_state.h"

namespace kv::app {

// The settings a page may command, each with its label; the command word and the point it sets
// are the command vocabulary's, its limits in the unit shown (0.1 steps) the site's.
struct SettingControl {
  UnitAction action;
  const char* label;

  const char* command() const { return action_name(action); }
  const char* point() const { return commanded_set_point(action)->point; }
  double lowest(const SetPointLimits& limits) const {
    return static_cast<double>(limits.of(action).lowest) / 10;
  }
  double highest(const SetPointLimits& limits) const {
    return static_cast<double>(limits.of(action).highest) / 10;
  }
};
inline const SettingControl kSettingControls[] = {
    {UnitAction::temperature, "温度设置 Temperature set point"},
    {UnitAction::humidity, "湿度设置 Humidity set point"},
};

// A change of an alarm, from this run or from the history.
struct ShownChange {
  long long time;
  std::string unit;
  std::size_t point;  // in view::kPoints, unless the change is of `not_answering`
  bool raised;
  bool not_answering = false;  // the unit stopped answering, or answers again
};

// An alarm raised at a unit now, as the pages show it: one of its alarm points, or the site's
// own when the unit does not answer.
struct ShownAlarm {
  const char* key;    // the point's key, or "not_answering"
  const char* label;  // the unit's own word
  const char* gloss;  // the English
  long long since;    // UTC seconds
};
// Those of `unit`, the site's own first.
std::vector<ShownAlarm> raised_alarms(const SiteState::Unit& unit);

// The <main> of each page, HTML.
std::string site_main(const std::vector<SiteState::Unit>& units);
// With `may_command`, the commands, the set points within `limits`.
std::string unit_main(const SiteState::Unit& unit, bool may_command, const SetPointLimits& limits);
std::string alarms_main(const std::vector<SiteState::Unit>& units,
                        const std::vector<ShownChange>& changes, const std::string& changes_from);
std::string trends_main(const std::vector<SiteState::Unit>& units, bool has_history,
                        bool has_chart);

// The label and the English of a change's alarm.
ShownAlarm alarm_of(const ShownChange& change);

// The unit's availability as the pages say it: "online", "offline", "waiting".
const char* availability_word(const SiteState::Unit& unit);

}  // namespace kv::app

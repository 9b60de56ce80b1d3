#pragma once

#include <string>
#include <vector>

#include "app/base/unit_command.h"
#include "app/web/site_state.h"

namespace kv::app {

// What a unit's tile shows beside its name, availability, alarms and last cycle: one row
// each, with the set point shown against the value.
struct TileField {
  const char* key;
  const char* label;      // the unit's own word, then the English
  const char* set_point;  // the point of its set point, or nullptr
};
// clang-format off
inline constexpr TileField kTileFields[] = {
    {"unit_on_off", "开关机 On/off", nullptr},
    {"running_state", "运行状态 Running state", nullptr},
    {"indoor_temperature", "室内温度 Indoor temperature", "temperature_set_point"},
    {"indoor_humidity", "室内湿度 Indoor humidity", "humidity_set_point"},
};
// clang-format on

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
  std::size_t point;
  bool raised;
};

// The <main> of each page, HTML.
std::string site_main(const std::vector<SiteState::Unit>& units);
// With `may_command`, the commands, the set points within `limits`.
std::string unit_main(const SiteState::Unit& unit, bool may_command, const SetPointLimits& limits);
std::string alarms_main(const std::vector<SiteState::Unit>& units,
                        const std::vector<ShownChange>& changes, const std::string& changes_from);
std::string trends_main(const std::vector<SiteState::Unit>& units, bool has_history,
                        bool has_chart);

// The unit's availability as the pages say it: "online", "offline", "waiting".
const char* availability_word(const SiteState::Unit& unit);

}  // namespace kv::app

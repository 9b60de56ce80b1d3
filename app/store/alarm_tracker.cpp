/*
 * Turns a unit's successive records into alarm transitions by holding, per unit, a vector of raise
 * times parallel to alarm_points(). changes() and seed() reach that vector through state_of(),
 * which creates it on first use, while raised() looks it up without creating one. A position in
 * the vector is the sole link between a time and its alarm, so both are walked with the same
 * index.
 */
#include "app/store/alarm_tracker.h"

namespace kv::app {
namespace {

// A stored time must differ from this value, or its alarm would read as not raised.
constexpr std::int64_t kNotRaised = -1;

}  // namespace

const std::vector<const view::Point*>& alarm_points() {
  static const std::vector<const view::Point*> points = [] {
    std::vector<const view::Point*> alarms;
    for (std::size_t i = 0; i < view::kPointCount; ++i) {
      if (view::kPoints[i].alarm) alarms.push_back(&view::kPoints[i]);
    }
    return alarms;
  }();
  return points;
}

AlarmTracker::State& AlarmTracker::state_of(const std::string& unit) {
  auto found = units.find(unit);
  if (found == units.end()) {
    found = units.emplace(unit, State(alarm_points().size(), kNotRaised)).first;
  }
  return found->second;
}

std::vector<AlarmChange> AlarmTracker::changes(const std::string& unit, std::int64_t time,
                                               const DeviceModel::Record& record) {
  State& state = state_of(unit);
  const std::vector<const view::Point*>& alarms = alarm_points();
  std::vector<AlarmChange> found;
  for (std::size_t i = 0; i < alarms.size(); ++i) {
    const bool raised = view::alarm_raised(*alarms[i], record);
    // An alarm that stays raised keeps its first time: raised at 100 and again in the record of
    // 160, it still reads 100 and gives no change.
    if (raised == (state[i] != kNotRaised)) continue;
    state[i] = raised ? time : kNotRaised;
    found.push_back({alarms[i], raised, time});
  }
  return found;
}

std::map<std::string, std::int64_t> AlarmTracker::raised(const std::string& unit) const {
  std::map<std::string, std::int64_t> now;
  const auto found = units.find(unit);
  if (found == units.end()) return now;
  for (std::size_t i = 0; i < found->second.size(); ++i) {
    if (found->second[i] != kNotRaised) now.emplace(alarm_points()[i]->key, found->second[i]);
  }
  return now;
}

void AlarmTracker::seed(const std::string& unit,
                        const std::map<std::string, std::int64_t>& raised) {
  State& state = state_of(unit);
  const std::vector<const view::Point*>& alarms = alarm_points();
  for (std::size_t i = 0; i < alarms.size(); ++i) {
    const auto since = raised.find(alarms[i]->key);
    // Every alarm is overwritten, so one missing from the map is cleared even if it was raised
    // before.
    state[i] = since != raised.end() ? since->second : kNotRaised;
  }
}

}  // namespace kv::app

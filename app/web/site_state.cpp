/*
 * Turns the poller's reports into the state the pages read, all of it under one mutex. A completed
 * cycle replaces the unit's record and compares each alarm point with what was known, while failed
 * cycles only note when the trouble began, until the unit is reported offline. Differences go to a
 * bounded list of changes. The listener is called after the lock is released, since `changed`
 * takes the same mutex.
 */
#include "app/web/site_state.h"

#include "view/device_model.h"
#include "view/points.h"

namespace kv::app {

SiteState::SiteState(const std::vector<std::pair<std::string, int>>& units) {
  for (const auto& [name, slave] : units) {
    Unit unit;
    unit.name = name;
    unit.slave = slave;
    // One entry for each point, so that cycle_completed can index it as it does view::kPoints.
    unit.raised_since.assign(view::kPointCount, 0);
    site.push_back(std::move(unit));
  }
}

void SiteState::on_change(std::function<void()> changed) {
  const std::lock_guard<std::mutex> lock(mutex);
  notify = std::move(changed);
}

SiteState::Unit* SiteState::find(const std::string& name) {
  for (Unit& unit : site) {
    if (unit.name == name) return &unit;
  }
  return nullptr;
}

bool SiteState::cycle_completed(const CompletedCycle& cycle) {
  const std::optional<DeviceModel::Record> record = record_of(cycle.record);
  // A record that can't be decoded leaves the unit as it was, and still returns true.
  if (!record) return true;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(cycle.time.time_since_epoch()).count();
  {
    const std::lock_guard<std::mutex> lock(mutex);
    Unit* unit = find(cycle.unit);
    if (unit == nullptr) return true;
    unit->record = cycle.record;
    unit->last_cycle = cycle.time;
    unit->completed = true;
    // Must come before `offline` is cleared. A later report that the unit is online then finds no
    // difference and keeps no second change.
    if (unit->offline) keep({now, unit->name, 0, false, true});
    unit->online = true;
    unit->offline = false;
    unit->failing_since = 0;
    for (std::size_t i = 0; i < view::kPointCount; ++i) {
      if (!view::kPoints[i].alarm) continue;
      const bool raised = view::alarm_raised(view::kPoints[i], *record);
      // Only a flip passes: an alarm raised at 1000 and still raised at 1010 keeps 1000 as its
      // start.
      if (raised == (unit->raised_since[i] != 0)) continue;
      unit->raised_since[i] = raised ? now : 0;
      keep({now, unit->name, i, raised});
    }
    ++unit->version;
  }
  changed();
  return true;
}

void SiteState::cycle_ended(const CycleEnd& end) {
  if (end.result != CycleResult::failed) return;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  const std::lock_guard<std::mutex> lock(mutex);
  Unit* unit = find(end.unit);
  // Nothing the pages show changes until the poller says the unit is offline.
  if (unit != nullptr && unit->failing_since == 0) unit->failing_since = now;
}

void SiteState::unit_availability(const std::string& name, bool online) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    Unit* unit = find(name);
    if (unit == nullptr) return;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    if (!online && unit->failing_since == 0) unit->failing_since = now;
    // Equal flags mean the state flips, so a repeated report adds nothing. Going offline is dated
    // to the first failed cycle, not to this call, so the change may carry an earlier time than
    // its neighbours in the list.
    if (online == unit->offline) keep({online ? now : unit->failing_since, name, 0, !online, true});
    unit->online = online;
    unit->offline = !online;
    ++unit->version;
  }
  changed();
}

// The caller holds the mutex. Beyond 1000 changes the oldest is dropped.
void SiteState::keep(AlarmChange change) {
  recent.push_back(std::move(change));
  if (recent.size() > kKeptChanges) recent.pop_front();
}

void SiteState::changed() {
  std::function<void()> call;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    // Calling a copy outside the lock lets the listener read units() or versions() without
    // deadlock.
    call = notify;
  }
  if (call) call();
}

std::vector<SiteState::Unit> SiteState::units() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return site;
}

std::vector<std::uint64_t> SiteState::versions() const {
  const std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::uint64_t> found;
  for (const Unit& unit : site) found.push_back(unit.version);
  return found;
}

// Leaves `copy` untouched when it returns false.
bool SiteState::unit(const std::string& name, Unit& copy) const {
  const std::lock_guard<std::mutex> lock(mutex);
  for (const Unit& unit : site) {
    if (unit.name != name) continue;
    copy = unit;
    return true;
  }
  return false;
}

std::vector<SiteState::AlarmChange> SiteState::changes() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return {recent.begin(), recent.end()};
}

}  // namespace kv::app

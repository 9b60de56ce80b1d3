#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/settings/units.h"

namespace kv::app {

// The alarms that the history database `history` says are raised at each of `units`, and
// since when, each unit's keyed by alarm: so that an output (MQTT's alarms message, the SNMP
// alarm table) keeps the time each was raised across a restart. Empty without a database that
// can be read (the store says what is wrong with it).
std::map<std::string, std::map<std::string, std::int64_t>> raised_alarms_of(
    const std::string& history, const std::vector<UnitChoice>& units);

// Hands each unit's raised alarms to `output.seed_alarms(unit, since)`.
template <class AlarmSeeded>
void seed_alarms(AlarmSeeded& output, const std::string& history,
                 const std::vector<UnitChoice>& units) {
  for (const auto& [unit, since] : raised_alarms_of(history, units)) {
    output.seed_alarms(unit, since);
  }
}

}  // namespace kv::app

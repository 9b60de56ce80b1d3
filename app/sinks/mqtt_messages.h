#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "view/device_model.h"

namespace kv::app {

// The messages that the MQTT output publishes for a completed cycle, written straight from the
// point values. Members come in the order of the bytes of their names.

// The state message of a record: every point by its key, numbers as numbers in their unit,
// texts as UTF-8, and "time".
std::string state_message(const DeviceModel::Record& record, const std::string& time);

// The raised alarms, {key: label}, and when each was raised: the member kAlarmsSince,
// {key: local time}, for the alarms of `since` (UTC seconds by key) that are raised; no such
// member while none is. No point has that key.
inline constexpr const char* kAlarmsSince = "since";
std::string alarms_message(const DeviceModel::Record& record,
                           const std::map<std::string, std::int64_t>& since);

}  // namespace kv::app

#pragma once

#include <string>

#include "record/record.h"

namespace kv::app {

// The messages that the MQTT output publishes for a completed cycle, written straight from the
// point values. Members come in the order of the bytes of their names.

// The state message of a record: every point by its key, numbers as numbers in their unit,
// texts as UTF-8, and "time".
std::string state_message(const KV7120PD9HX2_Data_t& record, const std::string& time);

// The raised alarms: {key: label}.
std::string alarms_message(const KV7120PD9HX2_Data_t& record);

}  // namespace kv::app

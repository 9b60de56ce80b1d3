#pragma once

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "app/sinks/cycle_sink.h"
#include "record/record.h"

namespace kv::app {

// The cycle's record as the view reads it; nothing when the published bytes are not a record.
inline std::optional<KV7120PD9HX2_Data_t> record_of(const CompletedCycle& cycle) {
  if (cycle.record.size() != kRecordSize) return std::nullopt;
  KV7120PD9HX2_Data_t record;
  std::memcpy(record.bytes, cycle.record.data(), kRecordSize);
  return record;
}

// ISO-8601 local time with its offset, e.g. "2026-12-18T16:30:05+01:00".
std::string iso8601_local(std::chrono::system_clock::time_point time);

}  // namespace kv::app

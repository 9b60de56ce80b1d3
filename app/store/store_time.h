#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::app {

// UTC seconds as local time in ISO 8601 with the offset: "2024-05-17T09:03:07+08:00".
std::string local_time_text(std::int64_t seconds);

// The record's own stamp (bytes 650..656, local time) as "2024-05-17T09:03:07"; empty when
// the record is too short to hold one.
std::string record_stamp_text(const unsigned char* data, std::size_t length);

}  // namespace kv::app

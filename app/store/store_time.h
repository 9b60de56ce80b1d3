#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::app {

// The record's own stamp (bytes 650..656, local time) as "2024-05-17T09:03:07"; empty when
// the record is too short to hold one.
std::string record_stamp_text(const unsigned char* data, std::size_t length);

}  // namespace kv::app

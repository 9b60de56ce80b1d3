#pragma once

#include <cstdint>
#include <vector>

namespace kv::app {

// An RTU frame as it goes on the wire: the bytes with their CRC, low byte first (libmodbus adds
// it to a raw request as it sends it).
std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> bytes);

}  // namespace kv::app

#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::sim {

// The CRC of a Modbus RTU frame (polynomial 0xA001 reflected, start 0xFFFF); the frame carries
// it low byte first.
constexpr std::uint16_t modbus_crc(const std::uint8_t* bytes, std::size_t length) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ bytes[i]);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                       : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

namespace detail {
// Read holding register 0, one register, from slave 1: sent as 01 03 00 00 00 01 84 0A.
inline constexpr std::uint8_t kReferenceFrame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
static_assert(modbus_crc(kReferenceFrame, sizeof kReferenceFrame) == 0x0A84);
}  // namespace detail

}  // namespace kv::sim

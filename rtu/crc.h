#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::rtu {

// The CRC of a Modbus RTU frame (polynomial 0xA001 reflected, start 0xFFFF): the frame carries
// it after its bytes, low byte first. A rule of the protocol, not of the unit: kvhost's line and
// the simulator both frame with it.
constexpr std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length) {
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

// Whether the last two of `length` bytes are the CRC of those before them.
constexpr bool crc_matches(const std::uint8_t* bytes, std::size_t length) {
  if (length < 2) return false;
  const std::uint16_t crc = crc16(bytes, length - 2);
  return bytes[length - 2] == (crc & 0xFF) && bytes[length - 1] == (crc >> 8);
}

namespace detail {
// Read holding register 0, one register, from slave 1: sent as 01 03 00 00 00 01 84 0A.
inline constexpr std::uint8_t kReferenceFrame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
static_assert(crc16(kReferenceFrame, 6) == 0x0A84);
static_assert(crc_matches(kReferenceFrame, sizeof kReferenceFrame));
}  // namespace detail

}  // namespace kv::rtu

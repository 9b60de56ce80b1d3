/*
 * Appends the Modbus CRC-16 to a frame, computed bit by bit without a table.
 */
#include "app/line/frames.h"

namespace kv::app {

std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> bytes) {
  // An empty frame keeps this start value and comes back as FF FF.
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                       : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  return bytes;
}

}  // namespace kv::app

#include "app/line/frames.h"

namespace kv::app {
namespace {

constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::size_t kRtuCrc = 2;
constexpr std::size_t kMbapBeforeLength = 6;  // transaction, protocol, length
constexpr std::size_t kMaxTcpLength = 254;    // unit and PDU (a 260-byte ADU)

}  // namespace

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length) {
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

std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> bytes) {
  const std::uint16_t crc = crc16(bytes.data(), bytes.size());
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  return bytes;
}

std::size_t rtu_answer_length(const std::uint8_t* bytes, std::size_t have) {
  if (have < 2) return kMoreBytes;
  const std::uint8_t function = bytes[1];
  if ((function & kExceptionBit) != 0) return 3 + kRtuCrc;
  switch (function) {
    case 1:  // read coils, discrete inputs, holding and input registers: a byte count
    case 2:
    case 3:
    case 4:
      return have < 3 ? kMoreBytes : 3 + bytes[2] + kRtuCrc;
    case 5:  // write single coil or register, multiple coils or registers: address and value
    case 6:
    case 15:
    case 16:
      return 6 + kRtuCrc;
    default:
      return kUnframed;
  }
}

std::size_t tcp_answer_length(const std::uint8_t* bytes, std::size_t have) {
  if (have < kMbapBeforeLength) return kMoreBytes;
  const std::size_t length = static_cast<std::size_t>(bytes[4]) << 8 | bytes[5];
  if (length < 2 || length > kMaxTcpLength) return kUnframed;
  return kMbapBeforeLength + length;
}

}  // namespace kv::app

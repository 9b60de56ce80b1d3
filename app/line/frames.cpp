#include "app/line/frames.h"

#include "rtu/crc.h"

namespace kv::app {
namespace {

constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::size_t kRtuCrc = 2;
constexpr std::size_t kMbapBeforeLength = 6;  // transaction, protocol, length
constexpr std::size_t kMaxTcpLength = 254;    // unit and PDU (a 260-byte ADU)

void append_crc(std::vector<std::uint8_t>& bytes) {
  const std::uint16_t crc = rtu::crc16(bytes.data(), bytes.size());
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
}

}  // namespace

std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> bytes) {
  append_crc(bytes);
  return bytes;
}

void frame_rtu_request(std::vector<std::uint8_t>& out, int slave,
                       const std::vector<std::uint8_t>& pdu) {
  out.assign(1, static_cast<std::uint8_t>(slave));
  out.insert(out.end(), pdu.begin(), pdu.end());
  append_crc(out);
}

void frame_tcp_request(std::vector<std::uint8_t>& out, std::uint16_t transaction, int unit,
                       const std::vector<std::uint8_t>& pdu) {
  const std::size_t length = pdu.size() + 1;  // the unit and the PDU
  out.assign({static_cast<std::uint8_t>(transaction >> 8),
              static_cast<std::uint8_t>(transaction & 0xFF), 0, 0,
              static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF),
              static_cast<std::uint8_t>(unit)});
  out.insert(out.end(), pdu.begin(), pdu.end());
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

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::app {

// The CRC of an RTU frame's bytes (sent low byte first).
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length);

// An RTU frame as it goes on the wire: the bytes with their CRC, low byte first (libmodbus adds
// it to a raw request as it sends it).
std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> bytes);

// How long the answer frame that starts with `bytes` is, as far as its first `have` bytes
// tell: kMoreBytes while they do not tell yet, kUnframed when they can start no answer.
constexpr std::size_t kMoreBytes = 0;
constexpr std::size_t kUnframed = static_cast<std::size_t>(-1);
// An RTU answer: slave, function, data, CRC. Its length follows from the function (and the
// byte count of a read).
std::size_t rtu_answer_length(const std::uint8_t* bytes, std::size_t have);
// A Modbus TCP answer: the MBAP header (transaction, protocol, length, unit) and the PDU.
std::size_t tcp_answer_length(const std::uint8_t* bytes, std::size_t have);

}  // namespace kv::app

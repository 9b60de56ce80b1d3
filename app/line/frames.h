#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::app {

// An RTU frame as it goes on the wire: the bytes with their CRC (rtu/crc.h), low byte first.
std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> bytes);

// A request as it goes on the wire, written into `out`: on RTU the slave address, the PDU and
// the CRC; on Modbus TCP the MBAP header (transaction, protocol 0, the length of what follows,
// the unit) and the PDU.
void frame_rtu_request(std::vector<std::uint8_t>& out, int slave,
                       const std::vector<std::uint8_t>& pdu);
void frame_tcp_request(std::vector<std::uint8_t>& out, std::uint16_t transaction, int unit,
                       const std::vector<std::uint8_t>& pdu);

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

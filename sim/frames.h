#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/faults.h"

namespace kv::sim {

// How requests and answers are framed on a link: Modbus RTU (slave address, PDU, CRC), on a
// serial line or carried over TCP as it is, or Modbus TCP (MBAP header, PDU).
enum class Framing { rtu, modbus_tcp };

// One request as it came off a link.
struct Frame {
  int slave = 0;  // the RTU slave address or the MBAP unit identifier
  std::vector<std::uint8_t> pdu;
  std::uint16_t transaction = 0;  // Modbus TCP: echoed in the answer
};

// What the bytes at the head of a link's input hold.
enum class Scan {
  need_more,    // the start of a frame
  until_quiet,  // RTU, a function of unknown length: the frame ends when the line is quiet
  complete,     // a whole frame of `length` bytes, its CRC checked
  garbled,      // RTU: a bad CRC or an impossible length; the line must settle
  broken,       // Modbus TCP: a header no frame can follow; the stream cannot be resynced
};

struct ScanResult {
  Scan scan = Scan::need_more;
  std::size_t length = 0;
};

ScanResult scan_frame(Framing framing, const std::uint8_t* bytes, std::size_t available);

// RTU: the whole input taken as one frame, once the line is quiet (after Scan::until_quiet).
ScanResult scan_quiet_rtu(const std::uint8_t* bytes, std::size_t available);

// The request in the first `length` bytes, which scan_frame found complete.
Frame frame_at(Framing framing, const std::uint8_t* bytes, std::size_t length);

// The answer `pdu` to `request`, from slave `from`, framed for the link. A corrupt answer
// fails the master's check (RTU: the CRC; Modbus TCP, which has none: the transaction
// identifier); a short one is cut after its first half.
std::vector<std::uint8_t> answer_frame(Framing framing, const Frame& request, int from,
                                       const std::vector<std::uint8_t>& pdu, Fault fault);

}  // namespace kv::sim

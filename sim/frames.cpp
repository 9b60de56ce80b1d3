/*
 * Finds where a request ends in a stream of bytes and converts between wire frames and bare PDUs,
 * for Modbus RTU and Modbus TCP. Scanning keeps no state: the caller holds the input, appends to
 * it and scans again from its head until a frame is complete. Only then may frame_at take it
 * apart. On the way back answer_frame wraps an answer PDU for the same framing and applies the
 * faults that damage a frame rather than its content.
 */
#include "sim/frames.h"

#include <modbus/modbus.h>

#include "rtu/crc.h"
#include "sim/words.h"

namespace kv::sim {
namespace {

// An RTU request carries no length: the function code tells it. Bytes after the function
// code: a fixed part, and for some functions as many more as the last byte of the fixed part
// counts.
struct RequestShape {
  int function;
  // Includes the count byte where there is one: address 2, quantity 2 and count 1 make the 5 of
  // the multiple writes.
  std::size_t fixed;
  bool counted;
};

// clang-format off
constexpr RequestShape kRequestShapes[] = {
  {MODBUS_FC_READ_COILS,               4, false},
  {MODBUS_FC_READ_DISCRETE_INPUTS,     4, false},
  {MODBUS_FC_READ_HOLDING_REGISTERS,   4, false},
  {MODBUS_FC_READ_INPUT_REGISTERS,     4, false},
  {MODBUS_FC_WRITE_SINGLE_COIL,        4, false},
  {MODBUS_FC_WRITE_SINGLE_REGISTER,    4, false},
  {MODBUS_FC_READ_EXCEPTION_STATUS,    0, false},
  {0x08 /* diagnostics */,             4, false},
  {0x0B /* comm event counter */,      0, false},
  {0x0C /* comm event log */,          0, false},
  {MODBUS_FC_WRITE_MULTIPLE_COILS,     5, true},
  {MODBUS_FC_WRITE_MULTIPLE_REGISTERS, 5, true},
  {MODBUS_FC_REPORT_SLAVE_ID,          0, false},
  {MODBUS_FC_MASK_WRITE_REGISTER,      6, false},
  {MODBUS_FC_WRITE_AND_READ_REGISTERS, 9, true},
  {0x18 /* read FIFO queue */,         2, false},
};
// clang-format on

constexpr bool shapes_are_sound() {
  for (const RequestShape& shape : kRequestShapes) {
    // Without a fixed part scan_rtu would read the function code itself as the count.
    if (shape.counted && shape.fixed == 0) return false;
    int rows = 0;
    for (const RequestShape& other : kRequestShapes) rows += other.function == shape.function;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(shapes_are_sound(), "one row per function; a count needs a byte to stand in");

constexpr std::size_t kRtuHeader = 2;  // slave address, function code
constexpr std::size_t kCrcLength = 2;
constexpr std::size_t kMbapLength = 7;  // transaction, protocol, length, unit identifier
// The length field leaves out the six bytes that end with it: 260 - 6 = 254.
constexpr std::size_t kMaxMbapLengthField = MODBUS_TCP_MAX_ADU_LENGTH - 6;

const RequestShape* shape_of(int function) {
  for (const RequestShape& shape : kRequestShapes) {
    if (shape.function == function) return &shape;
  }
  return nullptr;
}

ScanResult checked_rtu(const std::uint8_t* bytes, std::size_t length) {
  return {rtu::crc_matches(bytes, length) ? Scan::complete : Scan::garbled, length};
}

// Writing two registers gives 2 + 5 + 2 = 9 bytes, plus the 4 that the count byte announces: 13 in
// all.
ScanResult scan_rtu(const std::uint8_t* bytes, std::size_t available) {
  if (available < kRtuHeader) return {};
  const RequestShape* shape = shape_of(bytes[1]);
  if (shape == nullptr) return {Scan::until_quiet, 0};
  std::size_t length = kRtuHeader + shape->fixed + kCrcLength;
  if (shape->counted) {
    // The count byte must have arrived before it is read.
    if (available < kRtuHeader + shape->fixed) return {};
    length += bytes[kRtuHeader + shape->fixed - 1];
  }
  // Tested before waiting for more: a count of 255 after 9 fixed bytes asks for 268, which no RTU
  // frame can hold.
  if (length > MODBUS_RTU_MAX_ADU_LENGTH) return {Scan::garbled, available};
  if (available < length) return {};
  return checked_rtu(bytes, length);
}

ScanResult scan_modbus_tcp(const std::uint8_t* bytes, std::size_t available) {
  if (available < kMbapLength) return {};
  const std::size_t length_field = static_cast<std::size_t>(word_at(bytes + 4));
  // The length counts the unit identifier and the PDU, which has at least its function code.
  if (word_at(bytes + 2) != 0 || length_field < 2 || length_field > kMaxMbapLengthField) {
    return {Scan::broken, available};
  }
  // A read request has a length field of 6 and so takes 12 bytes; bytes beyond that belong to the
  // next request.
  const std::size_t length = 6 + length_field;
  if (available < length) return {};
  return {Scan::complete, length};
}

}  // namespace

ScanResult scan_frame(Framing framing, const std::uint8_t* bytes, std::size_t available) {
  switch (framing) {
    case Framing::rtu:
      return scan_rtu(bytes, available);
    case Framing::modbus_tcp:
      return scan_modbus_tcp(bytes, available);
  }
  return {Scan::broken, available};
}

ScanResult scan_quiet_rtu(const std::uint8_t* bytes, std::size_t available) {
  // Nothing in the frame tells its length, so the bounds are tested first; the shortest has an
  // address, a function code and the CRC.
  if (available < kRtuHeader + kCrcLength || available > MODBUS_RTU_MAX_ADU_LENGTH) {
    return {Scan::garbled, available};
  }
  return checked_rtu(bytes, available);
}

// Relies on a length that a scan accepted: a shorter one would put the end of the PDU before its
// start.
Frame frame_at(Framing framing, const std::uint8_t* bytes, std::size_t length) {
  Frame frame;
  switch (framing) {
    case Framing::rtu:
      frame.slave = bytes[0];
      frame.pdu.assign(bytes + 1, bytes + length - kCrcLength);
      break;
    case Framing::modbus_tcp:
      frame.transaction = static_cast<std::uint16_t>(word_at(bytes));
      frame.slave = bytes[6];
      frame.pdu.assign(bytes + kMbapLength, bytes + length);
      break;
  }
  return frame;
}

std::vector<std::uint8_t> answer_frame(Framing framing, const Frame& request, int from,
                                       const std::vector<std::uint8_t>& pdu, Fault fault) {
  std::vector<std::uint8_t> out;
  switch (framing) {
    case Framing::rtu: {
      out.push_back(static_cast<std::uint8_t>(from));
      out.insert(out.end(), pdu.begin(), pdu.end());
      const std::uint16_t crc = rtu::crc16(out.data(), out.size());
      // Modbus RTU sends the CRC low byte first, unlike the words in the PDU.
      out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
      out.push_back(static_cast<std::uint8_t>(crc >> 8));
      if (fault == Fault::corrupt) out.back() ^= 0xFF;
      break;
    }
    case Framing::modbus_tcp:
      // The mask wraps identifier 65535 to 0 when one is added.
      put_word(out, (request.transaction + (fault == Fault::corrupt ? 1 : 0)) & 0xFFFF);
      put_word(out, 0);
      // The one added is the unit identifier, which the length field counts.
      put_word(out, static_cast<int>(pdu.size()) + 1);
      out.push_back(static_cast<std::uint8_t>(from));
      out.insert(out.end(), pdu.begin(), pdu.end());
      break;
  }
  // Cuts the finished frame, so a Modbus TCP header still announces the full length; 7 bytes
  // become 3.
  if (fault == Fault::short_frame) out.resize(out.size() / 2);
  return out;
}

}  // namespace kv::sim

/*
 * Answers Modbus request PDUs from a UnitModel. respond checks the function code and the basic
 * length, then hands over to one handler per kind of request. A handler tests the quantity or
 * value, where it has limits, before the address range, and touches the unit only when both pass,
 * so an exception answer leaves it unchanged. A refused write passes the same tests but skips the
 * unit and echoes a different last word. span_of reads the same header fields without judging
 * them.
 */
#include "sim/responder.h"
#include "sim/words.h"

#include <modbus/modbus.h>

namespace kv::sim {
namespace {

constexpr std::uint8_t kReadCoils = MODBUS_FC_READ_COILS;
constexpr std::uint8_t kReadDiscreteInputs = MODBUS_FC_READ_DISCRETE_INPUTS;
constexpr std::uint8_t kReadHoldingRegisters = MODBUS_FC_READ_HOLDING_REGISTERS;
constexpr std::uint8_t kReadInputRegisters = MODBUS_FC_READ_INPUT_REGISTERS;
constexpr std::uint8_t kWriteSingleCoil = MODBUS_FC_WRITE_SINGLE_COIL;
constexpr std::uint8_t kWriteSingleRegister = MODBUS_FC_WRITE_SINGLE_REGISTER;
constexpr std::uint8_t kWriteMultipleCoils = MODBUS_FC_WRITE_MULTIPLE_COILS;
constexpr std::uint8_t kWriteMultipleRegisters = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;

constexpr std::uint8_t kIllegalFunction = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
constexpr std::uint8_t kIllegalDataAddress = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
constexpr std::uint8_t kIllegalDataValue = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;

// Protocol limits per request: what fits in one PDU.
constexpr int kMaxReadCoils = MODBUS_MAX_READ_BITS;
// This limit also keeps the answer's byte count within one byte: 125 registers take 250.
constexpr int kMaxReadRegisters = MODBUS_MAX_READ_REGISTERS;
constexpr int kMaxWriteRegisters = MODBUS_MAX_WRITE_REGISTERS;
constexpr int kMaxWriteCoils = MODBUS_MAX_WRITE_BITS;

// The only value besides 0 that a single coil write accepts.
constexpr std::uint16_t kCoilOn = 0xFF00;

// The high bit marks the answer as an exception: function 3 comes back as 0x83.
std::vector<std::uint8_t> exception(std::uint8_t function, std::uint8_t code) {
  return {static_cast<std::uint8_t>(function | 0x80), code};
}

// Coils, or discrete inputs (function 2), which read the same bits.
std::vector<std::uint8_t> read_coils(const UnitModel& unit, std::uint8_t function, int first,
                                     int count) {
  // Comes before the address test, so a request wrong in both ways gets code 3, not 2.
  if (count < 1 || count > kMaxReadCoils) return exception(function, kIllegalDataValue);
  if (!unit.has_coils(first, count)) return exception(function, kIllegalDataAddress);
  // Rounds up to whole bytes: 10 coils take 2.
  std::vector<std::uint8_t> out{function, static_cast<std::uint8_t>((count + 7) / 8)};
  // The data bytes start at zero, so the loop sets only the coils that are on and the spare bits
  // of the last byte stay 0.
  out.resize(2 + static_cast<std::size_t>(out[1]), 0);
  for (int i = 0; i < count; ++i) {
    // The first coil goes into the lowest bit of the first data byte; with i = 9 it is bit 1 of
    // out[3].
    if (unit.coil(first + i)) out[2 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  return out;
}

// Holding registers, or input registers (function 4), which read the same words.
std::vector<std::uint8_t> read_registers(const UnitModel& unit, std::uint8_t function, int first,
                                         int count) {
  if (count < 1 || count > kMaxReadRegisters) return exception(function, kIllegalDataValue);
  if (!unit.has_registers(first, count)) return exception(function, kIllegalDataAddress);
  std::vector<std::uint8_t> out{function, static_cast<std::uint8_t>(2 * count)};
  for (int i = 0; i < count; ++i) put_word(out, unit.holding_register(first + i));
  return out;
}

std::vector<std::uint8_t> write_coil(UnitModel& unit, int address, int value, Echo echo) {
  if (value != kCoilOn && value != 0) return exception(kWriteSingleCoil, kIllegalDataValue);
  if (!unit.has_coils(address, 1)) return exception(kWriteSingleCoil, kIllegalDataAddress);
  if (echo == Echo::faithful) unit.write_coil(address, value == kCoilOn);
  std::vector<std::uint8_t> out{kWriteSingleCoil};
  put_word(out, address);
  // The exclusive or swaps the two permitted values: 0xFF00 becomes 0, and 0 becomes 0xFF00.
  put_word(out, echo == Echo::faithful ? value : (value ^ kCoilOn));
  return out;
}

std::vector<std::uint8_t> write_register(UnitModel& unit, int address, int value, Echo echo) {
  // Every 16-bit value is acceptable here, so the address is all there is to test.
  if (!unit.has_registers(address, 1)) {
    return exception(kWriteSingleRegister, kIllegalDataAddress);
  }
  if (echo == Echo::faithful) unit.write_register(address, static_cast<std::uint16_t>(value));
  std::vector<std::uint8_t> out{kWriteSingleRegister};
  put_word(out, address);
  // Wraps at the top, 65535 echoing as 0, so the echo differs from the value whatever was written.
  put_word(out, echo == Echo::faithful ? value : (value + 1) & 0xFFFF);
  return out;
}

// Each coil as a single write would set it, coil 176 switching the run indication too; the
// quantity plus one echoed when refused.
std::vector<std::uint8_t> write_coils(UnitModel& unit, const std::uint8_t* pdu, std::size_t length,
                                      Echo echo) {
  const int first = word_at(pdu + 1);
  const int count = word_at(pdu + 3);
  // Needs at least 6 bytes in the PDU, which respond has made sure of.
  const std::size_t byte_count = pdu[5];
  // Quantity, byte count and real length must agree: 10 coils need a byte count of 2 and a PDU of
  // 8 bytes. The loop below relies on this to stay inside the PDU.
  if (count < 1 || count > kMaxWriteCoils || byte_count != (static_cast<unsigned>(count) + 7) / 8 ||
      length != 6 + byte_count) {
    return exception(kWriteMultipleCoils, kIllegalDataValue);
  }
  if (!unit.has_coils(first, count)) return exception(kWriteMultipleCoils, kIllegalDataAddress);
  if (echo == Echo::faithful) {
    for (int i = 0; i < count; ++i) {
      // Same bit order as in read_coils, lowest bit first.
      unit.write_coil(first + i, ((pdu[6 + i / 8] >> (i % 8)) & 1) != 0);
    }
  }
  std::vector<std::uint8_t> out{kWriteMultipleCoils};
  put_word(out, first);
  put_word(out, echo == Echo::faithful ? count : (count + 1) & 0xFFFF);
  return out;
}

std::vector<std::uint8_t> write_registers(UnitModel& unit, const std::uint8_t* pdu,
                                          std::size_t length, Echo echo) {
  const int first = word_at(pdu + 1);
  const int count = word_at(pdu + 3);
  const std::size_t byte_count = pdu[5];
  // Three registers need a byte count of 6 and 12 bytes in all; the last word is then read from
  // bytes 10 and 11.
  if (count < 1 || count > kMaxWriteRegisters || byte_count != 2u * static_cast<unsigned>(count) ||
      length != 6 + byte_count) {
    return exception(kWriteMultipleRegisters, kIllegalDataValue);
  }
  if (!unit.has_registers(first, count)) {
    return exception(kWriteMultipleRegisters, kIllegalDataAddress);
  }
  if (echo == Echo::faithful) {
    for (int i = 0; i < count; ++i) {
      unit.write_register(first + i, static_cast<std::uint16_t>(word_at(pdu + 6 + 2 * i)));
    }
  }
  std::vector<std::uint8_t> out{kWriteMultipleRegisters};
  put_word(out, first);
  put_word(out, echo == Echo::faithful ? count : (count + 1) & 0xFFFF);
  return out;
}

}  // namespace

RequestSpan span_of(const std::uint8_t* pdu, std::size_t length) {
  // Five bytes hold the function code and two words; anything shorter gives the empty span, whose
  // function 0 is not a write.
  if (length < 5) return {};
  const int function = pdu[0];
  const bool single_write = function == kWriteSingleCoil || function == kWriteSingleRegister;
  // The second word of a single write is its value, so the count is 1. Otherwise it is taken as it
  // stands, even when it is 0 or beyond the limits.
  return {function, word_at(pdu + 1), single_write ? 1 : word_at(pdu + 3)};
}

std::vector<std::uint8_t> respond(UnitModel& unit, const std::uint8_t* pdu, std::size_t length,
                                  Echo echo) {
  // There is no function code to send back, so the answer is 0x80 with code 1.
  if (length < 1) return exception(0, kIllegalFunction);
  const std::uint8_t function = pdu[0];
  const bool known = function == kReadCoils || function == kReadDiscreteInputs ||
                     function == kReadHoldingRegisters || function == kReadInputRegisters ||
                     function == kWriteSingleCoil || function == kWriteSingleRegister ||
                     function == kWriteMultipleCoils || function == kWriteMultipleRegisters;
  // Precedes the length tests: an unknown function gets code 1 however short its PDU is.
  if (!known) return exception(function, kIllegalFunction);
  const bool multiple = function == kWriteMultipleCoils || function == kWriteMultipleRegisters;
  // Multiple writes need a sixth byte, the byte count that their handlers read at once.
  if (length < (multiple ? 6u : 5u)) return exception(function, kIllegalDataValue);
  // The other functions have a fixed length; the handlers of multiple writes test theirs against
  // the byte count.
  if (!multiple && length != 5) return exception(function, kIllegalDataValue);

  const int address = word_at(pdu + 1);
  // The quantity for reads, the value for single writes; multiple writes read their words again
  // from the PDU.
  const int operand = word_at(pdu + 3);
  switch (function) {
    case kReadCoils:
    case kReadDiscreteInputs:
      return read_coils(unit, function, address, operand);
    case kReadHoldingRegisters:
    case kReadInputRegisters:
      return read_registers(unit, function, address, operand);
    case kWriteSingleCoil:
      return write_coil(unit, address, operand, echo);
    case kWriteSingleRegister:
      return write_register(unit, address, operand, echo);
    case kWriteMultipleCoils:
      return write_coils(unit, pdu, length, echo);
    // Only write multiple registers is left once the known functions have been sorted out.
    default:
      return write_registers(unit, pdu, length, echo);
  }
}

}  // namespace kv::sim

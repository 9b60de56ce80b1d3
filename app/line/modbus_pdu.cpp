/*
 * Builds the Modbus PDU of a pending request and checks the bytes that come back against that same
 * request. On the way in, read_answer_frame() strips the transport's header and checksum, and
 * read_answer() sorts out exceptions and foreign function codes before read_data() unpacks a read
 * or write_echo() takes a write's echo. Both directions get their function code from one table, so
 * what is sent and what is expected cannot drift apart. Nothing is kept between calls: the caller
 * passes the request again with its answer.
 */
#include "app/line/modbus_pdu.h"

#include <modbus/modbus.h>

#include <string>

#include "app/line/big_endian.h"
#include "app/line/modbus_line.h"

namespace kv::app {
namespace {

// An exception answer repeats the request's function code with this bit set: a failed 0x03 comes
// back as 0x83.
constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::size_t kWriteAnswerLength = 5;  // function, address, value or quantity

LineError another_slave() {
  return {LineFault::bad_answer, "answer from another slave address"};
}

// One row per kind of request: its function code.
struct Function {
  ModbusRequestKind kind;
  std::uint8_t code;
};

// clang-format off
constexpr Function kFunctions[] = {
    {ModbusRequestKind::read_bits,            MODBUS_FC_READ_COILS},
    {ModbusRequestKind::read_input_bits,      MODBUS_FC_READ_DISCRETE_INPUTS},
    {ModbusRequestKind::read_registers,       MODBUS_FC_READ_HOLDING_REGISTERS},
    {ModbusRequestKind::read_input_registers, MODBUS_FC_READ_INPUT_REGISTERS},
    {ModbusRequestKind::write_bit,            MODBUS_FC_WRITE_SINGLE_COIL},
    {ModbusRequestKind::write_register,       MODBUS_FC_WRITE_SINGLE_REGISTER},
    {ModbusRequestKind::write_bits,           MODBUS_FC_WRITE_MULTIPLE_COILS},
    {ModbusRequestKind::write_registers,      MODBUS_FC_WRITE_MULTIPLE_REGISTERS},
};
// clang-format on

constexpr bool one_row_per_kind() {
  // Counts on the kinds being numbered from 0 with write_bits the highest: a kind numbered above
  // it would escape this check.
  for (int kind = 0; kind <= static_cast<int>(ModbusRequestKind::write_bits); ++kind) {
    int rows = 0;
    for (const Function& function : kFunctions) rows += static_cast<int>(function.kind) == kind;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(one_row_per_kind(), "every kind of request has its function code");

std::uint8_t function_of(ModbusRequestKind kind) {
  for (const Function& function : kFunctions) {
    if (function.kind == kind) return function.code;
  }
  // Reached only by a kind without a row; 0 is no valid Modbus function code.
  return 0;
}

// The exception codes by their names in the Modbus application protocol (7 from the
// earlier Modicon protocol); 9 has none.
// clang-format off
constexpr const char* kExceptionNames[] = {
  nullptr,
  "illegal function",
  "illegal data address",
  "illegal data value",
  "server device failure",
  "acknowledge",
  "server device busy",
  "negative acknowledge",
  "memory parity error",
  nullptr,
  "gateway path unavailable",
  "gateway target device failed to respond",
};
// clang-format on
static_assert(sizeof kExceptionNames / sizeof kExceptionNames[0] == 12, "codes 0 to 11");

std::string exception_text(int code) {
  std::string text = "exception " + std::to_string(code);
  constexpr int kNamed = static_cast<int>(sizeof kExceptionNames / sizeof kExceptionNames[0]);
  // Code 2 gives "exception 2 (illegal data address)"; 0, 9 and codes above 11 keep the bare
  // number.
  if (code > 0 && code < kNamed && kExceptionNames[code] != nullptr) {
    text += std::string(" (") + kExceptionNames[code] + ")";
  }
  return text;
}

LineError malformed() {
  return {LineFault::bad_answer, "malformed answer"};
}

// The data bytes a read's answer carries: a bit per coil, two bytes per register.
std::size_t read_data_bytes(const PendingRequest& request) {
  const auto count = static_cast<std::size_t>(request.count);
  // Coils round up to whole bytes: 10 coils take (10 + 7) / 8 = 2 bytes, 3 registers take 6.
  return reads_bits(request.kind) ? (count + 7) / 8 : 2 * count;
}

std::optional<LineError> read_data(const PendingRequest& request, const std::uint8_t* pdu,
                                   std::size_t length, AnswerData& answer) {
  const std::size_t data_bytes = read_data_bytes(request);
  // Both the real length and the byte count the device states must fit the request: for 10 coils,
  // length 4 and pdu[1] 2. The loops below run on the request's count, so this check is what keeps
  // them inside the PDU.
  if (length != 2 + data_bytes || pdu[1] != data_bytes) return malformed();
  const std::uint8_t* data = pdu + 2;
  const auto count = static_cast<std::size_t>(request.count);
  if (reads_bits(request.kind)) {
    answer.coils.resize(count);
    // Coils are packed lowest bit first: coil 9 of the answer is bit 1 of data[1].
    for (std::size_t i = 0; i < count; ++i) answer.coils[i] = (data[i / 8] >> (i % 8)) & 1;
  } else {
    answer.words.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      answer.words[i] = static_cast<std::uint16_t>(word_at(data + 2 * i));
    }
  }
  return std::nullopt;
}

// Only the address is compared with the request. The echoed value or quantity goes into
// answer.words for the caller to judge, even when it differs from what was sent.
std::optional<LineError> write_echo(const PendingRequest& request, const std::uint8_t* pdu,
                                    std::size_t length, AnswerData& answer) {
  // Has to come before the word_at() calls, which read up to pdu[4].
  if (length != kWriteAnswerLength) return malformed();
  if (word_at(pdu + 1) != request.address) {
    return LineError{LineFault::bad_answer,
                     "the answer names address " + std::to_string(word_at(pdu + 1))};
  }
  const int echoed = word_at(pdu + 3);
  switch (request.kind) {
    case ModbusRequestKind::write_bit:
      answer.words = {static_cast<std::uint16_t>(echoed == 0xFF00 ? 1 : echoed)};
      break;
    case ModbusRequestKind::write_register:
      answer.words = {static_cast<std::uint16_t>(echoed)};
      break;
    case ModbusRequestKind::write_registers:
    case ModbusRequestKind::write_bits:
      answer.words = {function_of(request.kind), static_cast<std::uint16_t>(echoed)};
      break;
    // read_answer() sends reads to read_data(), so these cases only complete the switch.
    case ModbusRequestKind::read_bits:
    case ModbusRequestKind::read_registers:
    case ModbusRequestKind::read_input_bits:
    case ModbusRequestKind::read_input_registers:
      return malformed();
  }
  return std::nullopt;
}

}  // namespace

bool is_read(ModbusRequestKind kind) {
  switch (kind) {
    case ModbusRequestKind::read_bits:
    case ModbusRequestKind::read_registers:
    case ModbusRequestKind::read_input_bits:
    case ModbusRequestKind::read_input_registers:
      return true;
    case ModbusRequestKind::write_bit:
    case ModbusRequestKind::write_register:
    case ModbusRequestKind::write_registers:
    case ModbusRequestKind::write_bits:
      return false;
  }
  return false;
}

bool reads_bits(ModbusRequestKind kind) {
  return kind == ModbusRequestKind::read_bits || kind == ModbusRequestKind::read_input_bits;
}

std::vector<std::uint8_t> request_pdu(const PendingRequest& request) {
  std::vector<std::uint8_t> pdu;
  // An upper bound that avoids regrowing: exact for registers (3 values, 12 bytes), more than
  // coils or single requests need.
  pdu.reserve(6 + 2 * request.values.size());  // function, address, count, byte count, values
  pdu.push_back(function_of(request.kind));
  put_word(pdu, request.address);
  switch (request.kind) {
    case ModbusRequestKind::read_bits:
    case ModbusRequestKind::read_registers:
    case ModbusRequestKind::read_input_bits:
    case ModbusRequestKind::read_input_registers:
      put_word(pdu, request.count);
      break;
    case ModbusRequestKind::write_bit:
      put_word(pdu, request.value != 0 ? 0xFF00 : 0x0000);
      break;
    case ModbusRequestKind::write_register:
      // Keeps the low 16 bits, so a value of -1 goes out as 0xFFFF.
      put_word(pdu, request.value & 0xFFFF);
      break;
    case ModbusRequestKind::write_registers:
      put_word(pdu, request.count);
      // The quantity comes from request.count but the byte count and data from request.values, so
      // the caller must keep the two equal. The byte count is a single byte: it holds at most 127
      // registers.
      pdu.push_back(static_cast<std::uint8_t>(2 * request.values.size()));
      for (std::uint16_t value : request.values) put_word(pdu, value);
      break;
    case ModbusRequestKind::write_bits: {
      put_word(pdu, request.count);
      // Leaves a gap for the byte count, filled in once the size is known. With 10 coils first_bit
      // is 6, the PDU grows to 8 bytes and pdu[5] becomes 2. The new bytes are zero, so the loop
      // only has to set bits.
      const std::size_t first_bit = pdu.size() + 1;
      pdu.resize(first_bit + (request.values.size() + 7) / 8, 0);
      pdu[first_bit - 1] = static_cast<std::uint8_t>(pdu.size() - first_bit);
      for (std::size_t i = 0; i < request.values.size(); ++i) {
        if (request.values[i] != 0)
          pdu[first_bit + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
      }
      break;
    }
  }
  return pdu;
}

std::optional<LineError> read_answer(const PendingRequest& request, const std::uint8_t* pdu,
                                     std::size_t length, AnswerData& answer) {
  // Cleared before any check, so that a failed answer leaves both vectors empty instead of holding
  // an earlier exchange's data.
  answer.coils.clear();
  answer.words.clear();
  const std::uint8_t function = function_of(request.kind);
  if (length == 0) return malformed();
  // Tested before the comparison below, which would otherwise report 0x83 as a wrong function. The
  // exception code is the one byte that follows.
  if (pdu[0] == (function | kExceptionBit)) {
    if (length != 2) return malformed();
    return LineError{LineFault::exception, "answered with " + exception_text(pdu[1])};
  }
  if (pdu[0] != function) {
    return LineError{LineFault::bad_answer, "answer for function " + std::to_string(pdu[0]) +
                                                " instead of " + std::to_string(function)};
  }
  if (is_read(request.kind))
    return length < 2 ? malformed() : read_data(request, pdu, length, answer);
  return write_echo(request, pdu, length, answer);
}

std::optional<LineError> read_answer_frame(const PendingRequest& request, int slave,
                                           const std::uint8_t* frame, std::size_t length,
                                           std::size_t header, std::size_t checksum,
                                           AnswerData& answer) {
  // The order matters: the sizes are unsigned, so header is checked against 0 and length before
  // header - 1 and length - header are computed. With header 1, checksum 2 and 8 bytes read,
  // frame[0] is the slave and the PDU is the 5 bytes after it. A frame too short gets the same
  // error as one from another slave.
  if (header == 0 || header > length || checksum > length - header || frame[header - 1] != slave) {
    answer.coils.clear();
    answer.words.clear();
    return another_slave();
  }
  // A frame of header and checksum alone arrives here as length 0, which read_answer() calls
  // malformed.
  return read_answer(request, frame + header, length - header - checksum, answer);
}

}  // namespace kv::app

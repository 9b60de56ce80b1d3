// The line's judgement of an answer frame: any bytes against a request the line would send
// (kind, address, count, slave), framed as RTU (slave address first, CRC last) or as Modbus
// TCP (a 7-byte header that ends in the unit id). An answer that is taken never holds more
// values than the request asked for, and holds exactly the data bytes the frame carried; a
// well-formed answer built from the input is always taken. Then the CRC of the trace's frames.
//
// Input: kind, address (2 bytes), count or written value (2 bytes), slave, mode, then the
// frame's bytes, or with the "built" mode bit the data of an answer built for the request. With
// the "any layout" bit a byte before the frame gives its header and checksum lengths, so that
// the frame's bounds are tried for every layout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/line/frames.h"
#include "app/line/modbus_line.h"
#include "app/line/modbus_pdu.h"
#include "fuzz/byte_reader.h"
#include "fuzz/require.h"

namespace {

using kv::app::AnswerData;
using kv::app::LineError;
using kv::app::LineFault;
using kv::app::PendingRequest;
using kv::fuzz::require;

constexpr unsigned kTcpLayout = 0x01;
constexpr unsigned kBuilt = 0x02;
constexpr unsigned kAnyLayout = 0x04;  // header and checksum lengths 0 to 15 from the input

struct Layout {
  std::size_t header;
  std::size_t checksum;
};

bool is_read(const PendingRequest& request) {
  return kv::app::is_read(request.kind);
}

// The data bytes of a read's answer: a bit per coil, two bytes per register.
std::size_t data_bytes(const PendingRequest& request) {
  const auto count = static_cast<std::size_t>(request.count);
  return kv::app::reads_bits(request.kind) ? (count + 7) / 8 : 2 * count;
}

// A well-formed answer to the request: a read's data from the input, a write's echo.
std::vector<std::uint8_t> built_pdu(const PendingRequest& request,
                                    std::vector<unsigned char> data) {
  const std::vector<std::uint8_t> sent = kv::app::request_pdu(request);
  if (!is_read(request)) return {sent.begin(), sent.begin() + 5};
  data.resize(data_bytes(request));
  std::vector<std::uint8_t> pdu{sent[0], static_cast<std::uint8_t>(data.size())};
  pdu.insert(pdu.end(), data.begin(), data.end());
  return pdu;
}

// What the request's answer must hold when it is taken, read from the answer's PDU as the
// Modbus protocol lays it out.
void check_taken(const PendingRequest& request, const std::uint8_t* pdu, std::size_t length,
                 const AnswerData& answer) {
  const auto count = static_cast<std::size_t>(request.count);
  require(pdu[0] == kv::app::request_pdu(request)[0],
          "a taken answer is of the request's function");
  switch (request.kind) {
    case ModbusRequestKind::read_bits:
    case ModbusRequestKind::read_input_bits:
      require(answer.words.empty() && answer.coils.size() == count,
              "a taken read of coils holds one value per coil asked for");
      require(length == 2 + data_bytes(request), "a taken read has exactly its data bytes");
      for (std::size_t i = 0; i < count; ++i) {
        require(answer.coils[i] == ((pdu[2 + i / 8] >> (i % 8)) & 1), "a coil is its data bit");
      }
      break;
    case ModbusRequestKind::read_registers:
    case ModbusRequestKind::read_input_registers:
      require(answer.coils.empty() && answer.words.size() == count,
              "a taken read of registers holds one value per register asked for");
      require(length == 2 + data_bytes(request), "a taken read has exactly its data bytes");
      for (std::size_t i = 0; i < count; ++i) {
        require(answer.words[i] == ((pdu[2 + 2 * i] << 8) | pdu[3 + 2 * i]),
                "a register is its two data bytes, high first");
      }
      break;
    case ModbusRequestKind::write_bit:
    case ModbusRequestKind::write_register:
      require(answer.coils.empty() && answer.words.size() == 1, "a taken write holds one word");
      require(length == 5 && ((pdu[1] << 8) | pdu[2]) == request.address,
              "a taken write echoes the request's address");
      break;
    case ModbusRequestKind::write_registers:
    case ModbusRequestKind::write_bits:
      require(answer.coils.empty() && answer.words.size() == 2 && answer.words[0] == pdu[0] &&
                  answer.words[1] == ((pdu[3] << 8) | pdu[4]),
              "a taken multiple write holds its function and the echoed quantity");
      require(length == 5 && ((pdu[1] << 8) | pdu[2]) == request.address,
              "a taken write echoes the request's address");
      break;
  }
}

void check_refused(const PendingRequest& request, const std::uint8_t* pdu, std::size_t length,
                   const AnswerData& answer, const LineError& error) {
  require(answer.coils.empty() && answer.words.empty(), "a refused answer leaves no values");
  require(!error.text.empty(), "a refused answer says why");
  require(error.fault == LineFault::bad_answer || error.fault == LineFault::exception,
          "a refused answer is a bad answer or an exception");
  if (error.fault == LineFault::exception) {
    require(pdu != nullptr && length == 2 && pdu[0] == (kv::app::request_pdu(request)[0] | 0x80),
            "an exception answer is the function with its high bit and a code");
  }
}

// The frame of the PDU as it arrives: the RTU slave byte or the TCP header before it, and a
// checksum after it (its value is libmodbus's to check, not ours).
std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& pdu, int slave, Layout layout) {
  std::vector<std::uint8_t> frame(layout.header - 1, 0);
  frame.push_back(static_cast<std::uint8_t>(slave));
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  frame.resize(frame.size() + layout.checksum, 0);
  return frame;
}

// The CRC that the trace appends to a frame leaves the CRC-16 of the whole frame zero.
void check_crc(const std::vector<std::uint8_t>& bytes) {
  const std::vector<std::uint8_t> frame = kv::app::with_crc(bytes);
  require(frame.size() == bytes.size() + 2 && std::equal(bytes.begin(), bytes.end(), frame.begin()),
          "a frame with its CRC is the frame and two bytes");
  const std::vector<std::uint8_t> residue = kv::app::with_crc(frame);
  require(residue[residue.size() - 2] == 0 && residue[residue.size() - 1] == 0,
          "the CRC of a frame with its CRC is zero");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  kv::fuzz::ByteReader reader(data, size);
  PendingRequest request;
  request.kind = static_cast<ModbusRequestKind>(reader.u8() % 8);
  request.address = static_cast<int>(reader.u16());
  const unsigned quantity = reader.u16();  // a count, or the value of a single write
  request.count = static_cast<int>(quantity % 2048);
  const int slave = reader.u8();
  const unsigned mode = reader.u8();
  switch (request.kind) {
    case ModbusRequestKind::write_bit:
    case ModbusRequestKind::write_register:
      request.count = 1;
      request.value = static_cast<int>(quantity);
      break;
    case ModbusRequestKind::write_registers:
    case ModbusRequestKind::write_bits:
      request.values.assign(static_cast<std::size_t>(request.count), 0);
      break;
    case ModbusRequestKind::read_bits:
    case ModbusRequestKind::read_registers:
    case ModbusRequestKind::read_input_bits:
    case ModbusRequestKind::read_input_registers:
      break;
  }
  if (kv::app::refusal(request)) return 0;  // never sent, so never answered

  const bool built = (mode & kBuilt) != 0;
  Layout layout = (mode & kTcpLayout) != 0 ? Layout{7, 0} : Layout{1, 2};
  if (!built && (mode & kAnyLayout) != 0) {
    const unsigned lengths = reader.u8();
    layout = {lengths & 0x0F, lengths >> 4};
  }
  const std::vector<unsigned char> rest = reader.bytes(reader.remaining());
  const std::vector<std::uint8_t> frame =
      built ? framed(built_pdu(request, rest), slave, layout) : rest;

  AnswerData answer;
  answer.coils.assign(3, 1);  // left from an earlier answer
  answer.words.assign(3, 7);
  const std::optional<LineError> error = kv::app::read_answer_frame(
      request, slave, frame.data(), frame.size(), layout.header, layout.checksum, answer);
  const bool whole = layout.header > 0 && frame.size() >= layout.header + layout.checksum;
  const std::uint8_t* pdu = whole ? frame.data() + layout.header : nullptr;
  const std::size_t length = whole ? frame.size() - layout.header - layout.checksum : 0;
  if (error) {
    require(!built, "a well-formed answer to the request is taken");
    check_refused(request, length > 0 ? pdu : nullptr, length, answer, *error);
  } else {
    require(whole && frame[layout.header - 1] == slave, "a taken answer names the slave");
    require(length > 0, "a taken answer has a function code");
    check_taken(request, pdu, length, answer);
    if (built && request.kind == ModbusRequestKind::write_bit) {
      require(answer.words[0] == (request.value != 0 ? 1 : 0), "a coil's echo reads as 1 or 0");
    }
    if (built && request.kind == ModbusRequestKind::write_register) {
      require(answer.words[0] == request.value, "a register's echo reads as the value written");
    }
  }
  check_crc(frame);
  return 0;
}

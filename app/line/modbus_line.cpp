#include "app/line/modbus_line.h"

#include <modbus/modbus.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kv::app {
namespace {

constexpr int kMaxReadBits = MODBUS_MAX_READ_BITS;
constexpr int kMaxReadRegisters = MODBUS_MAX_READ_REGISTERS;
constexpr int kMaxWriteRegisters = MODBUS_MAX_WRITE_REGISTERS;
constexpr int kHighestAddress = 0xFFFF;

// libmodbus waits this long between the bytes of one answer at most.
constexpr int kMaxByteTimeoutMs = 500;
// After a complete but failed answer only noise can follow; this much silence is enough.
constexpr int kQuietAfterAnswerMs = 50;

constexpr std::uint8_t kWriteSingleCoil = 0x05;
constexpr std::uint8_t kWriteSingleRegister = 0x06;
constexpr std::uint8_t kWriteMultipleRegisters = 0x10;
constexpr int kWriteAnswerLength = 6;  // slave, function, two words; then the checksum

void set_timeout(modbus_t* ctx, int ms, int (*setter)(modbus_t*, uint32_t, uint32_t)) {
  setter(ctx, static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>((ms % 1000) * 1000));
}

void put_word(std::vector<std::uint8_t>& bytes, int value) {
  bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

int word_at(const std::uint8_t* bytes) {
  return (bytes[0] << 8) | bytes[1];
}

bool fits_addresses(int first, int count) {
  return first >= 0 && count >= 1 && first + count - 1 <= kHighestAddress;
}

// A register value is sent as its 16 bits: 0..65535, or a negative value in two's complement.
bool fits_register(int value) {
  return value >= -32768 && value <= 0xFFFF;
}

std::string exception_text(int code) {
  std::string text = "exception " + std::to_string(code);
  if (code > 0 && code < MODBUS_EXCEPTION_MAX) {
    text += std::string(" (") + modbus_strerror(MODBUS_ENOBASE + code) + ")";
  }
  return text;
}

}  // namespace

std::optional<std::string> refusal(const PendingRequest& request) {
  switch (request.kind) {
    case ModbusRequestKind::read_bits:
      if (request.count < 1 || request.count > kMaxReadBits) return "coil count out of range";
      break;
    case ModbusRequestKind::read_registers:
      if (request.count < 1 || request.count > kMaxReadRegisters) {
        return "register count out of range";
      }
      break;
    case ModbusRequestKind::write_bit:
      return fits_addresses(request.address, 1)
                 ? std::nullopt
                 : std::optional<std::string>("address out of range");
    case ModbusRequestKind::write_register:
      if (!fits_addresses(request.address, 1)) return "address out of range";
      if (!fits_register(request.value)) {
        return "value " + std::to_string(request.value) + " does not fit a register";
      }
      return std::nullopt;
    case ModbusRequestKind::write_registers:
      if (request.count < 1 || request.count > kMaxWriteRegisters ||
          request.values.size() != static_cast<std::size_t>(request.count)) {
        return "register count out of range";
      }
      break;
  }
  if (!fits_addresses(request.address, request.count)) return "address out of range";
  return std::nullopt;
}

ModbusLine::ModbusLine(const LineSettings& settings)
    : line(settings), transport(make_transport(settings)) {}

ModbusLine::~ModbusLine() {
  close();
}

std::optional<LineError> ModbusLine::open() {
  close();
  std::string error;
  ctx = transport->create(error);
  if (ctx == nullptr) return LineError{LineFault::serial, error};
  modbus_set_slave(ctx, line.slave);
  modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
  set_timeout(ctx, line.timeout_ms, modbus_set_response_timeout);
  set_timeout(ctx, std::min(line.timeout_ms, kMaxByteTimeoutMs), modbus_set_byte_timeout);
  if (std::optional<std::string> refused = transport->connect(ctx)) {
    modbus_free(ctx);
    ctx = nullptr;
    return LineError{LineFault::serial, *refused};
  }
  modbus_flush(ctx);  // nothing that arrived before we opened belongs to us
  return std::nullopt;
}

void ModbusLine::address(int slave) {
  line.slave = slave;
  if (ctx != nullptr) modbus_set_slave(ctx, slave);
}

void ModbusLine::close() {
  if (ctx == nullptr) return;
  modbus_close(ctx);
  modbus_free(ctx);
  ctx = nullptr;
}

std::optional<LineError> ModbusLine::exchange(const PendingRequest& request, AnswerData& answer) {
  if (std::optional<std::string> reason = refusal(request)) {
    return LineError{LineFault::refused, "not sent: " + *reason};
  }
  if (ctx == nullptr) {
    if (std::optional<LineError> error = open()) return error;
  }
  answer.coils.clear();
  answer.words.clear();
  const bool is_read = request.kind == ModbusRequestKind::read_bits ||
                       request.kind == ModbusRequestKind::read_registers;
  return is_read ? read(request, answer) : write(request, answer);
}

std::optional<LineError> ModbusLine::read(const PendingRequest& request, AnswerData& answer) {
  if (request.kind == ModbusRequestKind::read_bits) {
    answer.coils.resize(static_cast<std::size_t>(request.count));
    if (modbus_read_bits(ctx, request.address, request.count, answer.coils.data()) !=
        request.count) {
      return failure(errno);
    }
  } else {
    answer.words.resize(static_cast<std::size_t>(request.count));
    if (modbus_read_registers(ctx, request.address, request.count, answer.words.data()) !=
        request.count) {
      return failure(errno);
    }
  }
  return std::nullopt;
}

std::optional<LineError> ModbusLine::write(const PendingRequest& request, AnswerData& answer) {
  std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(line.slave)};
  std::uint8_t function = 0;
  switch (request.kind) {
    case ModbusRequestKind::write_bit:
      function = kWriteSingleCoil;
      frame.push_back(function);
      put_word(frame, request.address);
      put_word(frame, request.value != 0 ? 0xFF00 : 0x0000);
      break;
    case ModbusRequestKind::write_register:
      function = kWriteSingleRegister;
      frame.push_back(function);
      put_word(frame, request.address);
      put_word(frame, request.value & 0xFFFF);
      break;
    default:
      function = kWriteMultipleRegisters;
      frame.push_back(function);
      put_word(frame, request.address);
      put_word(frame, request.count);
      frame.push_back(static_cast<std::uint8_t>(2 * request.count));
      for (std::uint16_t value : request.values) put_word(frame, value);
      break;
  }
  if (modbus_send_raw_request(ctx, frame.data(), static_cast<int>(frame.size())) < 0) {
    return failure(errno);
  }
  std::uint8_t frame_read[MODBUS_MAX_ADU_LENGTH] = {};
  const int length = modbus_receive_confirmation(ctx, frame_read);
  if (length < 0) return failure(errno);
  // From the slave address on: after the MBAP header of Modbus TCP, at the start in RTU.
  const int header = modbus_get_header_length(ctx) - 1;
  const std::uint8_t* reply = frame_read + header;
  // libmodbus passes over a frame from another slave with length 0.
  if (length == 0 || reply[0] != line.slave) return failure(EMBBADSLAVE);
  if (reply[1] == (function | 0x80)) {
    return LineError{LineFault::exception, "answered with " + exception_text(reply[2])};
  }
  if (reply[1] != function ||
      length != header + kWriteAnswerLength + transport->checksum_length()) {
    return failure(EMBBADDATA);
  }
  if (word_at(reply + 2) != request.address) {
    return LineError{LineFault::bad_answer,
                     "the answer names address " + std::to_string(word_at(reply + 2))};
  }

  const int echoed = word_at(reply + 4);
  switch (function) {
    case kWriteSingleCoil:
      answer.words = {static_cast<std::uint16_t>(echoed == 0xFF00 ? 1 : echoed)};
      break;
    case kWriteSingleRegister:
      answer.words = {static_cast<std::uint16_t>(echoed)};
      break;
    default:
      answer.words = {kWriteMultipleRegisters, static_cast<std::uint16_t>(echoed)};
      break;
  }
  return std::nullopt;
}

LineError ModbusLine::failure(int error) {
  if (error == ETIMEDOUT) {
    return {LineFault::timeout,
            "no complete answer within " + std::to_string(line.timeout_ms) + " ms"};
  }
  if (error == EMBBADCRC) return {LineFault::bad_crc, "answer with a bad CRC"};
  if (error == EMBBADSLAVE) return {LineFault::bad_answer, "answer from another slave address"};
  if (error == EMBBADDATA) return {LineFault::bad_answer, "malformed answer"};
  if (error > MODBUS_ENOBASE && error <= EMBXGTAR) {
    return {LineFault::exception, "answered with " + exception_text(error - MODBUS_ENOBASE)};
  }
  if (error >= MODBUS_ENOBASE) return {LineFault::bad_answer, modbus_strerror(error)};
  // Not Modbus: the port or the connection failed. It is reopened before the next exchange.
  LineError serial{LineFault::serial, transport->name() + ": " + std::strerror(error)};
  close();
  return serial;
}

void ModbusLine::settle(LineFault after) {
  if (ctx == nullptr) return;
  const bool complete_answer = after == LineFault::exception || after == LineFault::bad_crc;
  const int quiet_ms =
      complete_answer ? std::min(line.timeout_ms, kQuietAfterAnswerMs) : line.timeout_ms;
  const int fd = modbus_get_socket(ctx);
  // A line that never falls quiet is given up on after ten quiet periods.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(10 * quiet_ms);
  std::uint8_t discard[256];
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd input{fd, POLLIN, 0};
    const int ready = poll(&input, 1, quiet_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (input.revents & POLLIN) == 0) break;
    if (::read(fd, discard, sizeof discard) <= 0) break;
  }
  modbus_flush(ctx);
}

}  // namespace kv::app

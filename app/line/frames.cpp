#include "app/line/frames.h"

namespace kv::app {
namespace {

std::uint16_t crc16(const std::vector<std::uint8_t>& bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                       : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

void put_word(std::vector<std::uint8_t>& bytes, int value) {
  bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> bytes) {
  const std::uint16_t crc = crc16(bytes);
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  return bytes;
}

}  // namespace

std::uint8_t function_code(ModbusRequestKind kind) {
  switch (kind) {
    case ModbusRequestKind::read_bits:
      return 0x01;
    case ModbusRequestKind::read_registers:
      return 0x03;
    case ModbusRequestKind::write_bit:
      return 0x05;
    case ModbusRequestKind::write_register:
      return 0x06;
    case ModbusRequestKind::write_registers:
      return 0x10;
  }
  return 0;
}

std::vector<std::uint8_t> request_frame(int slave, const PendingRequest& request) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(slave), function_code(request.kind)};
  put_word(bytes, request.address);
  switch (request.kind) {
    case ModbusRequestKind::read_bits:
    case ModbusRequestKind::read_registers:
      put_word(bytes, request.count);
      break;
    case ModbusRequestKind::write_bit:
      put_word(bytes, request.value != 0 ? 0xFF00 : 0x0000);
      break;
    case ModbusRequestKind::write_register:
      put_word(bytes, request.value & 0xFFFF);
      break;
    case ModbusRequestKind::write_registers:
      put_word(bytes, request.count);
      bytes.push_back(static_cast<std::uint8_t>(2 * request.values.size()));
      for (std::uint16_t value : request.values) put_word(bytes, value);
      break;
  }
  return with_crc(std::move(bytes));
}

std::vector<std::uint8_t> answer_frame(int slave, const PendingRequest& request,
                                       const AnswerData& answer) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(slave), function_code(request.kind)};
  switch (request.kind) {
    case ModbusRequestKind::read_bits: {
      std::vector<std::uint8_t> packed((answer.coils.size() + 7) / 8, 0);
      for (std::size_t i = 0; i < answer.coils.size(); ++i) {
        if (answer.coils[i] != 0)
          packed[i / 8] = static_cast<std::uint8_t>(packed[i / 8] | (1u << (i % 8)));
      }
      bytes.push_back(static_cast<std::uint8_t>(packed.size()));
      bytes.insert(bytes.end(), packed.begin(), packed.end());
      break;
    }
    case ModbusRequestKind::read_registers:
      bytes.push_back(static_cast<std::uint8_t>(2 * answer.words.size()));
      for (std::uint16_t word : answer.words) put_word(bytes, word);
      break;
    case ModbusRequestKind::write_bit: {
      put_word(bytes, request.address);
      const int echoed = answer.words.empty() ? 0 : answer.words[0];
      put_word(bytes, echoed == 1 ? 0xFF00 : echoed);
      break;
    }
    case ModbusRequestKind::write_register:
      put_word(bytes, request.address);
      put_word(bytes, answer.words.empty() ? 0 : answer.words[0]);
      break;
    case ModbusRequestKind::write_registers:
      put_word(bytes, request.address);
      put_word(bytes, answer.words.size() < 2 ? 0 : answer.words[1]);
      break;
  }
  return with_crc(std::move(bytes));
}

std::vector<std::uint8_t> exception_frame(int slave, const PendingRequest& request, int code) {
  return with_crc({static_cast<std::uint8_t>(slave),
                   static_cast<std::uint8_t>(function_code(request.kind) | 0x80),
                   static_cast<std::uint8_t>(code)});
}

}  // namespace kv::app

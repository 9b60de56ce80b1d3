/*
 * Builds raw records for tests by writing bytes at given offsets; neither function checks that an
 * offset lies within the record.
 */
#include "tests/support/records.h"

namespace kv::test {

KV7120PD9HX2_Data_t record_with(
    std::initializer_list<std::pair<std::size_t, unsigned char>> bytes) {
  KV7120PD9HX2_Data_t record{};
  for (const auto& [offset, value] : bytes) record.bytes[offset] = value;
  return record;
}

void put_u16(KV7120PD9HX2_Data_t& record, std::size_t offset, unsigned value) {
  record.bytes[offset] = static_cast<unsigned char>(value & 0xFF);
  // 500 is 0x01F4, so 0xF4 goes first and 0x01 here.
  record.bytes[offset + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

}  // namespace kv::test

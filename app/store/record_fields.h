#pragma once

#include <array>
#include <cstddef>

#include "record/poll_chain.h"
#include "record/record.h"

namespace kv::app {

// The record cut into its values: the four header bytes, each polled coil (a byte), each
// polled holding register (two bytes, least significant first) and the seven stamp bytes, in
// the order of the record. The stored blocks take their differences field by field.
struct RecordField {
  unsigned short offset;
  unsigned char width;  // 1 or 2
  bool polled;          // a coil or a register of the polling chain, not the header or stamp
};

constexpr std::size_t record_field_count() {
  std::size_t count = kBlocksBegin + (kRecordSize - kStampOffset);
  for (const PollBlock& block : kPollChain) count += block.count;
  return count;
}

inline constexpr std::size_t kRecordFieldCount = record_field_count();

constexpr std::array<RecordField, kRecordFieldCount> make_record_fields() {
  std::array<RecordField, kRecordFieldCount> fields{};
  std::size_t n = 0;
  for (unsigned short offset = 0; offset < kBlocksBegin; ++offset) fields[n++] = {offset, 1, false};
  for (const PollBlock& block : kPollChain) {
    for (unsigned i = 0; i < block.count; ++i) {
      const bool coil = block.source == Source::coils;
      fields[n++] = {static_cast<unsigned short>(block.offset + (coil ? i : 2 * i)),
                     static_cast<unsigned char>(coil ? 1 : 2), true};
    }
  }
  for (unsigned short offset = kStampOffset; offset < kRecordSize; ++offset) {
    fields[n++] = {offset, 1, false};
  }
  return fields;
}

inline constexpr std::array<RecordField, kRecordFieldCount> kRecordFields = make_record_fields();

// The fields tile the record in order, without a gap or an overlap.
constexpr bool fields_tile_the_record() {
  std::size_t next = 0;
  for (const RecordField& field : kRecordFields) {
    if (field.offset != next) return false;
    next += field.width;
  }
  return next == kRecordSize;
}
static_assert(fields_tile_the_record(), "the record's fields cover its 657 bytes once each");

inline unsigned field_of(const RecordField& field, const unsigned char* record) {
  return field.width == 1 ? record[field.offset]
                          : record[field.offset] + 256u * record[field.offset + 1];
}

}  // namespace kv::app

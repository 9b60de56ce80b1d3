#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

// The data record as published, stored and reloaded: a fixed byte format.
//   0..3     header: the device's DataId(), least significant byte first
//   4..649   the 48 polled blocks, in polling order (see poll_chain.h)
//   650..656 completion time: year (16 bits, LSB first), month, day, hour, minute, second
// Every 16-bit value in it is least significant byte first.
struct KV7120PD9HX2_Data_t {
  unsigned char bytes[657];
};

namespace kv {

constexpr std::size_t kRecordSize = 657;
constexpr std::size_t kHeaderOffset = 0;
constexpr std::size_t kBlocksBegin = 4;
constexpr std::size_t kBlocksEnd = 650;
constexpr std::size_t kStampOffset = 650;
constexpr int kDataType = 5156;

static_assert(sizeof(KV7120PD9HX2_Data_t) == kRecordSize, "the record is a 657-byte format");
static_assert(kStampOffset + 7 == kRecordSize, "the stamp closes the record");

// Published or stored bytes as a record; nothing when they are not one record long.
inline std::optional<KV7120PD9HX2_Data_t> record_of(const std::vector<unsigned char>& bytes) {
  if (bytes.size() != kRecordSize) return std::nullopt;
  KV7120PD9HX2_Data_t record{};
  std::memcpy(record.bytes, bytes.data(), kRecordSize);
  return record;
}

}  // namespace kv

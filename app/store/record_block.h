#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

// One record as a block holds it.
struct BlockRecord {
  std::int64_t row = 0;   // its place in the order of storing (the row id it had, or would have)
  std::int64_t time = 0;  // when it was stored, UTC seconds
  int slave = 0;
  std::vector<unsigned char> bytes;
};

// A unit's records folded into one compressed block (record_blocks.data), in the order of
// storing. The block is a zstd frame, with its checksum, of:
//   format     one byte, 1
//   count      n, a varint (byte_codes.h)
//   rows       n varints: the first row, then each row's difference to the one before
//   times      n zigzag varints: the first time, then each time's difference to the one before
//   slaves     n varints
//   lengths    n varints: the length of each record
//   fields     the records of 657 bytes, field by field (record_fields.h): for each field, its
//              value in each such record in turn as the difference to the one before (the
//              first to zero): a byte as its XOR, a register as the zigzag of its 16-bit
//              difference, the low bytes of all of them first, then the high bytes
//   others     the bytes of the records of any other length, as they are, in order
std::vector<unsigned char> encode_block(const std::vector<BlockRecord>& records);

// The records of a block; the error when it is damaged (the checksum fails, or its contents
// do not add up).
std::optional<std::string> decode_block(const unsigned char* data, std::size_t size,
                                        std::vector<BlockRecord>& records);

}  // namespace kv::app

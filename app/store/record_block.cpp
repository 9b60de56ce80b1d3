/*
 * Turns a list of records into one compressed block and back. encode_block() writes rows, times,
 * slaves and lengths as separate streams, then the records of the usual size field by field as
 * differences, then the bytes of the others, and compresses the result; values that hardly change
 * become runs of zeros. decode_block() has to read the streams in exactly that order, and checks
 * the count and the lengths against the bytes left before it sizes the records by them.
 */
#include "app/store/record_block.h"

#include "app/store/byte_codes.h"
#include "app/store/record_fields.h"
#include "view/device_model.h"

namespace kv::app {
namespace {

// Has to change with the order or coding of the streams: decode_block() refuses a block whose
// first byte differs.
constexpr unsigned char kFormat = 1;
// No block holds more than this many records, nor records longer than this: anything larger
// is damage.
constexpr std::uint64_t kMostRecords = 1u << 16;
constexpr std::uint64_t kMostRecordBytes = 1u << 16;
constexpr std::size_t kMostBlockBytes = 64u << 20;

// The difference wraps at 16 bits, so it fits for any pair of register values, and small steps
// either way give small codes: from 10 to 7 is -3, coded 5; from 65535 to 0 is +1, coded 2.
std::uint16_t zigzag16(unsigned value, unsigned previous) {
  const auto difference = static_cast<std::int16_t>(static_cast<std::uint16_t>(value - previous));
  return static_cast<std::uint16_t>((static_cast<unsigned>(difference) << 1) ^
                                    static_cast<unsigned>(difference >> 15));
}

// Coded 5 after 10: 5 >> 1 is 2, which the set low bit flips to -3, and 10 - 3 is 7. The mask
// drops what wrapped past 16 bits.
unsigned unzigzag16(unsigned coded, unsigned previous) {
  const unsigned difference = (coded >> 1) ^ (0u - (coded & 1));
  return (previous + difference) & 0xFFFF;
}

}  // namespace

std::vector<unsigned char> encode_block(const std::vector<BlockRecord>& records) {
  std::vector<unsigned char> plain;
  plain.push_back(kFormat);
  put_varint(plain, records.size());
  std::int64_t row = 0;
  std::int64_t time = 0;
  for (const BlockRecord& record : records) {
    // Without zigzag, as rows rise in the order of storing: 100, 101, 103 go in as 100, 1, 2. A
    // row below the one before would wrap to a huge number.
    put_varint(plain, static_cast<std::uint64_t>(wrapped_difference(record.row, row)));
    row = record.row;
  }
  for (const BlockRecord& record : records) {
    // Times may step back with the clock, hence the zigzag.
    put_varint(plain, zigzag(wrapped_difference(record.time, time)));
    time = record.time;
  }
  for (const BlockRecord& record : records)
    put_varint(plain, static_cast<std::uint64_t>(record.slave));
  std::vector<const unsigned char*> whole;
  for (const BlockRecord& record : records) {
    put_varint(plain, record.bytes.size());
    if (record.bytes.size() == DeviceModel::record_size) whole.push_back(record.bytes.data());
  }
  for (const RecordField& field : kRecordFields) {
    if (field.width == 1) {
      unsigned char previous = 0;
      for (const unsigned char* bytes : whole) {
        plain.push_back(bytes[field.offset] ^ previous);
        previous = bytes[field.offset];
      }
      continue;
    }
    // Registers 500, 502, 501 are coded 1000, 4, 1: the low bytes E8 04 01 go first, then the high
    // bytes 03 00 00, which small steps leave at zero.
    const std::size_t low = plain.size();
    plain.resize(low + 2 * whole.size());
    unsigned previous = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      const unsigned value = field_of(field, whole[i]);
      const std::uint16_t coded = zigzag16(value, previous);
      plain[low + i] = static_cast<unsigned char>(coded & 0xFF);
      plain[low + whole.size() + i] = static_cast<unsigned char>(coded >> 8);
      previous = value;
    }
  }
  for (const BlockRecord& record : records) {
    if (record.bytes.size() != DeviceModel::record_size) {
      plain.insert(plain.end(), record.bytes.begin(), record.bytes.end());
    }
  }
  return compressed(plain);
}

// After an error `records` may be partly filled and must not be used.
std::optional<std::string> decode_block(const unsigned char* data, std::size_t size,
                                        std::vector<BlockRecord>& records) {
  std::vector<unsigned char> plain;
  if (std::optional<std::string> error = decompressed(data, size, kMostBlockBytes, plain)) {
    return error;
  }
  ByteReader in(plain.data(), plain.size());
  if (in.byte() != kFormat) return std::string("a block of another format");
  // The cap is tested before count * 4, so that product cannot overflow.
  const std::uint64_t count = in.varint();
  // Each record takes four varints at least before its bytes.
  if (!in.ok() || count > kMostRecords || count * 4 > in.left()) {
    return std::string("a block that does not add up");
  }
  records.assign(static_cast<std::size_t>(count), BlockRecord{});
  std::int64_t row = 0;
  std::int64_t time = 0;
  for (BlockRecord& record : records) record.row = row = wrapped_sum(row, in.varint());
  for (BlockRecord& record : records) {
    record.time = time = wrapped_sum(time, static_cast<std::uint64_t>(in.signed_varint()));
  }
  for (BlockRecord& record : records) record.slave = static_cast<int>(in.varint());
  std::vector<std::uint64_t> lengths;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    lengths.push_back(in.varint());
    // At most 65536 lengths of at most 65536 each keep the 64-bit total from overflowing.
    if (lengths.back() > kMostRecordBytes) return std::string("a block that does not add up");
    total += lengths.back();
  }
  // Every byte of the records is in what follows, as a field's difference or as it is.
  if (!in.ok() || total != in.left()) return std::string("a block that does not add up");
  // These pointers stay good because `records` has its final size by now and the bytes of these
  // records are not resized again.
  std::vector<unsigned char*> whole;
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].bytes.resize(static_cast<std::size_t>(lengths[i]));
    if (lengths[i] == DeviceModel::record_size) whole.push_back(records[i].bytes.data());
  }
  for (const RecordField& field : kRecordFields) {
    const unsigned char* low = in.bytes(field.width * whole.size());
    if (low == nullptr) return std::string("a block cut short");
    unsigned previous = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      unsigned char* bytes = whole[i] + field.offset;
      if (field.width == 1) {
        bytes[0] = static_cast<unsigned char>(low[i] ^ previous);
        previous = bytes[0];
        continue;
      }
      const unsigned value = unzigzag16(low[i] + 256u * low[whole.size() + i], previous);
      bytes[0] = static_cast<unsigned char>(value & 0xFF);
      bytes[1] = static_cast<unsigned char>(value >> 8);
      previous = value;
    }
  }
  for (BlockRecord& record : records) {
    if (record.bytes.size() == DeviceModel::record_size) continue;
    const unsigned char* bytes = in.bytes(record.bytes.size());
    if (bytes == nullptr) return std::string("a block cut short");
    record.bytes.assign(bytes, bytes + record.bytes.size());
  }
  if (in.left() != 0) return std::string("a block that does not add up");
  return std::nullopt;
}

}  // namespace kv::app

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

// The integers of the stored blocks: unsigned LEB128 (seven bits a byte, least significant
// first, the high bit set on every byte but the last), signed ones zigzagged first (0, -1, 1,
// -2, ... as 0, 1, 2, 3, ...), so that small differences take a byte.
inline std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

inline std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// Sums and differences of the stored integers that wrap around (as the unsigned ones do), so
// that any bytes, damaged ones too, decode without a signed overflow.
inline std::int64_t wrapped_sum(std::int64_t value, std::uint64_t more) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) + more);
}

inline std::int64_t wrapped_difference(std::int64_t value, std::int64_t less) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) -
                                   static_cast<std::uint64_t>(less));
}

inline void put_varint(std::vector<unsigned char>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<unsigned char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<unsigned char>(value));
}

// Reads what put_varint wrote; `failed` is set, and 0 returned, past the end or for more than
// ten bytes.
class ByteReader {
 public:
  ByteReader(const unsigned char* data, std::size_t size) : at(data), end(data + size) {}

  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at == end) break;
      const unsigned char byte = *at++;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    failed = true;
    return 0;
  }
  std::int64_t signed_varint() { return unzigzag(varint()); }
  unsigned char byte() {
    if (at == end) {
      failed = true;
      return 0;
    }
    return *at++;
  }
  // The next `size` bytes, or nullptr past the end.
  const unsigned char* bytes(std::size_t size) {
    if (static_cast<std::size_t>(end - at) < size) {
      failed = true;
      return nullptr;
    }
    const unsigned char* start = at;
    at += size;
    return start;
  }
  std::size_t left() const { return static_cast<std::size_t>(end - at); }
  bool ok() const { return !failed; }

 private:
  const unsigned char* at;
  const unsigned char* end;
  bool failed = false;
};

// A zstd frame of `bytes` with its checksum, so that a damaged block is told, not misread.
std::vector<unsigned char> compressed(const std::vector<unsigned char>& bytes);
// The bytes of a frame that compressed() wrote; the error when it is damaged or would be
// larger than `most` bytes.
std::optional<std::string> decompressed(const unsigned char* data, std::size_t size,
                                        std::size_t most, std::vector<unsigned char>& bytes);

}  // namespace kv::app

#pragma once

#include <cstddef>
#include <vector>

namespace kv::fuzz {

// The fuzzer's bytes, read front to back; past the end every read gives zeros.
class ByteReader {
 public:
  ByteReader(const unsigned char* data, std::size_t size) : input(data), input_size(size) {}

  bool empty() const { return position >= input_size; }
  std::size_t remaining() const { return input_size - position; }

  unsigned char u8() { return empty() ? 0 : input[position++]; }
  // Low byte first; each read is its own statement, so that every compiler reads them in order.
  unsigned u16() {
    const unsigned low = u8();
    const unsigned high = u8();
    return low | (high << 8);
  }
  int i32() {
    const unsigned low = u16();
    const unsigned high = u16();
    return static_cast<int>(low | (high << 16));
  }
  // Up to `count` bytes, fewer at the end of the input.
  std::vector<unsigned char> bytes(std::size_t count) {
    if (count > remaining()) count = remaining();
    std::vector<unsigned char> out(input + position, input + position + count);
    position += count;
    return out;
  }

 private:
  const unsigned char* input;
  std::size_t input_size;
  std::size_t position = 0;
};

}  // namespace kv::fuzz

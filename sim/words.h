#pragma once

#include <cstdint>
#include <vector>

namespace kv::sim {

// Modbus's 16-bit words, high byte first.
inline int word_at(const std::uint8_t* bytes) {
  return (bytes[0] << 8) | bytes[1];
}

inline void put_word(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace kv::sim

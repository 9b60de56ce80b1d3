#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>

#include "record/record.h"

namespace kv::test {

// A record that is zero but for the given (offset, byte) pairs.
KV7120PD9HX2_Data_t record_with(std::initializer_list<std::pair<std::size_t, unsigned char>> bytes);

// Stores a 16-bit value at `offset`, least significant byte first.
void put_u16(KV7120PD9HX2_Data_t& record, std::size_t offset, unsigned value);

}  // namespace kv::test

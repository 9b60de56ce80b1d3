#pragma once

#include <jsoncpp/json/value.h>

#include <cstddef>

#include "record/record.h"

namespace kv::test {

// A field of the record as the tests name it: its first byte and its size, 1 for a coil
// byte, 2 for a holding register (low byte first).
struct Field {
  std::size_t offset;
  std::size_t bytes;
};

inline constexpr std::size_t kCoil = 1;
inline constexpr std::size_t kRegister = 2;

void put(KV7120PD9HX2_Data_t& record, Field field, unsigned value);

// The view that one rebuild writes for `record` into a new, null view.
Json::Value view_of(const KV7120PD9HX2_Data_t& record);

}  // namespace kv::test

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "smd/bus.h"

namespace kv::app {

// A request that the device issued and the host has yet to perform, with the values of a
// multiple write copied out of the device (for write_bits: 0 or 1 per coil).
struct PendingRequest {
  ModbusRequestKind kind = ModbusRequestKind::read_bits;
  int address = 0;
  int count = 0;
  int value = 0;
  std::vector<std::uint16_t> values;
};

inline bool operator==(const PendingRequest& a, const PendingRequest& b) {
  return a.kind == b.kind && a.address == b.address && a.count == b.count && a.value == b.value &&
         a.values == b.values;
}

// "coils 128..143", "holding register 40", "write holding registers 10..12", ...
std::string describe(const PendingRequest& request);

}  // namespace kv::app

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/unit_model.h"

namespace kv::sim {

// How the unit echoes a write: faithfully, or refusing it and echoing another value (the
// coil's other state, the register value plus one, the quantity plus one).
enum class Echo { faithful, other_value };

// The span of a request: its function code and the addresses it names.
struct RequestSpan {
  int function = 0;
  int first = 0;
  int count = 0;
  bool is_write() const {
    return function == 5 || function == 6 || function == 15 || function == 16;
  }
};

// Function code and address span of a request PDU (function code first, no address, no CRC);
// function 0 when the PDU is too short to name them.
RequestSpan span_of(const std::uint8_t* pdu, std::size_t length);

// The unit's answer PDU to a request PDU: read coils (1), read discrete inputs (2: the coils'
// bits), read holding registers (3), read input registers (4: the holding registers' words),
// write single coil (5), write single register (6), write multiple coils (15), write multiple
// registers (16); an exception answer (function | 0x80, code) otherwise: 1 for another
// function, 3 for a bad quantity, value or length, 2 for an address outside the map. Writes
// change `unit` unless refused.
std::vector<std::uint8_t> respond(UnitModel& unit, const std::uint8_t* pdu, std::size_t length,
                                  Echo echo);

}  // namespace kv::sim

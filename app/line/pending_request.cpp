/*
 * Puts a request into words by its kind and the addresses it covers, leaving out the values to be
 * written.
 */
#include "app/line/pending_request.h"

namespace kv::app {

std::string describe(const PendingRequest& request) {
  const std::string first = std::to_string(request.address);
  // The end is inclusive: address 128 with count 16 gives "128..143". Single writes ignore it,
  // while multiple writes use it even for one item, as in "10..10".
  const std::string range = first + ".." + std::to_string(request.address + request.count - 1);
  switch (request.kind) {
    case ModbusRequestKind::read_bits:
      return request.count == 1 ? "coil " + first : "coils " + range;
    case ModbusRequestKind::read_registers:
      return request.count == 1 ? "holding register " + first : "holding registers " + range;
    case ModbusRequestKind::write_bit:
      return "write coil " + first;
    case ModbusRequestKind::write_register:
      return "write holding register " + first;
    case ModbusRequestKind::write_registers:
      return "write holding registers " + range;
    case ModbusRequestKind::read_input_bits:
      return request.count == 1 ? "discrete input " + first : "discrete inputs " + range;
    case ModbusRequestKind::read_input_registers:
      return request.count == 1 ? "input register " + first : "input registers " + range;
    case ModbusRequestKind::write_bits:
      return "write coils " + range;
  }
  // Only a value outside the listed kinds gets here.
  return "request";
}

}  // namespace kv::app

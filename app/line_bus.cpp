/*
 * Keeps one Modbus request between the code that submits it and the code that takes it. submit()
 * stores a copy with its own register values, so the caller's array need not outlive the call; a
 * second submit() before take() replaces the first. describe() puts such a request into words.
 */
#include "app/line_bus.h"

#include <utility>

#include "smd/sp_modbus.h"

namespace kv::app {

void LineBus::submit(SPModbus&, const ModbusRequest& request) {
  PendingRequest copy{request.kind, request.address, request.count, request.value, {}};
  // Only a count the protocol allows is copied; any other is refused before the line.
  if (request.kind == ModbusRequestKind::write_registers && request.values != nullptr &&
      request.count > 0 && request.count <= SPModbus::kMaxWriteRegisters) {
    copy.values.assign(request.values, request.values + request.count);
  }
  pending = std::move(copy);
}

std::optional<PendingRequest> LineBus::take() {
  std::optional<PendingRequest> request = std::move(pending);
  // A moved-from optional still counts as holding a value: without the reset, the next take()
  // would hand out an emptied request.
  pending.reset();
  return request;
}

std::string describe(const PendingRequest& request) {
  const std::string first = std::to_string(request.address);
  // Both ends are included: address 100 with count 3 gives 100..102.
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
  }
  return "request";
}

}  // namespace kv::app

#include "app/line/line_bus.h"

#include <utility>

#include <modbus/modbus.h>

#include "smd/sp_modbus.h"

namespace kv::app {

void LineBus::submit(SPModbus&, const ModbusRequest& request) {
  PendingRequest copy{request.kind, request.address, request.count, request.value, {}};
  // Only a count the protocol allows is copied; any other is refused before the line.
  if (request.kind == ModbusRequestKind::write_registers && request.values != nullptr &&
      request.count > 0 && request.count <= MODBUS_MAX_WRITE_REGISTERS) {
    copy.values.assign(request.values, request.values + request.count);
  }
  pending = std::move(copy);
}

std::optional<PendingRequest> LineBus::take() {
  std::optional<PendingRequest> request = std::move(pending);
  pending.reset();
  return request;
}

}  // namespace kv::app

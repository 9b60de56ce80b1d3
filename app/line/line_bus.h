#pragma once

#include <optional>

#include "app/line/pending_request.h"
#include "smd/bus.h"

namespace kv::app {

// The device's bus in kvhost: submit only records the request. The event loop takes it,
// performs it on the line and hands the answer to the device, never from inside a call into
// the device. A request submitted before the previous one was taken replaces it.
class LineBus : public ModbusBus {
 public:
  void submit(SPModbus& device, const ModbusRequest& request) override;

  std::optional<PendingRequest> take();
  void clear() { pending.reset(); }

 private:
  std::optional<PendingRequest> pending;
};

}  // namespace kv::app

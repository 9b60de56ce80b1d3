#pragma once

#include "device/kv7120pd9hx2.h"
#include "smd/bus.h"
#include "smd/services.h"
#include "tests/support/wired_device.h"

namespace kv::bench {

// A line that takes every request and never answers: the cases hand the answers themselves.
class DroppingBus : public ModbusBus {
 public:
  void submit(SPModbus& device, const ModbusRequest& request) override;
};

// A device as the host holds it, with a bus that drops requests and host services that do
// nothing (publication, history and threshold checks cost the host, not the plug-in).
struct QuietDevice : test::WiredDevice<DroppingBus, HostServices> {
  QuietDevice();

  // What the end of a polling cycle leaves behind for the view: a new record and a new
  // `update_time`. The clock is not read, so that every call is a new time.
  void complete_cycle_with(const KV7120PD9HX2_Data_t& record);

  int fetch_text(char* out, int capacity);  // code 801, returns out_len or -1
  Json::Value* fetch_view();                // code 803
};

}  // namespace kv::bench

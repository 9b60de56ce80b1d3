// A plug-in of another model of unit: a record of 100 bytes under data type 4242, polled in
// one read. kvhost loads it as it loads any plug-in, and must refuse it.
#include <cstring>
#include <memory>
#include <vector>

#include "device/uni_data_device.h"
#include "plugin/get_providers.h"
#include "smd/provider.h"
#include "smd/sp_modbus.h"

namespace {

struct OtherRecord {
  unsigned char bytes[100];
};

class OtherUnit : public UniDataDevice<OtherRecord, SPModbus, 4242> {
 public:
  int RefreshStatus() override {
    SPModbus::RefreshStatus();
    return modbus_read_registers(0, 40);
  }
  int process_payload(tab_type, unsigned int) override {
    std::memcpy(record_bytes() + 4, register_buffer, 80);
    RoundDone();
    return 0;
  }
};

class OtherProvider : public SMDSPDeviceProvider {
 public:
  SMDSPDevice* create() const override { return new OtherUnit(); }
};

}  // namespace

std::vector<std::shared_ptr<Provider>> get_providers() {
  return {std::make_shared<OtherProvider>()};
}

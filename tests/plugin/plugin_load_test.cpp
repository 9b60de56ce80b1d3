/*
 * Loads the built plug-in with dlopen and plays its host for one polling cycle. The bus only
 * counts requests; the test gives the answers itself, by filling the register buffer once and
 * calling process_payload until it stops returning 1. The services keep the published record for
 * the checks. The device and providers live in an inner block because their code is in the
 * library, so they must be gone before dlclose.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "smd/provider.h"
#include "smd/services.h"
#include "smd/sp_modbus.h"

namespace {

using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

class CountingBus : public ModbusBus {
 public:
  void submit(SPModbus&, const ModbusRequest& request) override {
    ++requests;
    coil_reads += request.kind == ModbusRequestKind::read_bits;
  }
  int requests = 0;
  int coil_reads = 0;
};

class PublishedRecords : public HostServices {
 public:
  void send_sp(SMDVDevice&, int data_type, const unsigned char* data, unsigned int length,
               bool) override {
    types.push_back(data_type);
    // The bytes are copied, so the later checks do not depend on the sender's buffer.
    records.emplace_back(data, data + length);
  }
  std::vector<int> types;
  std::vector<std::vector<unsigned char>> records;
};

TEST(PluginLoad, HostDrivesACycleThroughTheLoadedLibrary) {
  // RTLD_NOW makes a missing symbol fail here instead of at its first call.
  void* library = dlopen(KV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto get_providers = reinterpret_cast<GetProviders>(dlsym(library, "get_providers"));
  ASSERT_NE(get_providers, nullptr) << dlerror();

  {
    auto providers = get_providers();
    ASSERT_EQ(providers.size(), 1u);
    auto* provider = static_cast<SMDSPDeviceProvider*>(providers[0].get());
    std::unique_ptr<SMDSPDevice> device(provider->create());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->DeviceType(), "kv7120pd9hx2");

    auto* modbus = static_cast<SPModbus*>(device.get());
    CountingBus bus;
    PublishedRecords services;
    modbus->attach_bus(&bus);
    modbus->attach_services(&services);
    modbus->data_id = 0x01020304u;
    Json::Value settings(Json::objectValue);
    EXPECT_EQ(modbus->InitSetting(settings), 1);

    modbus->RefreshStatus();
    int answers = 0;
    std::memset(modbus->register_buffer, 0x5A, sizeof modbus->register_buffer);
    while (modbus->process_payload(SPModbus::TAB_REGISTERS, 0) == 1 && answers < 100) ++answers;
    // The 48th answer ends the loop uncounted, so 47 counted answers go with 48 requests.
    EXPECT_EQ(answers, 47);
    EXPECT_EQ(bus.requests, 48);
    EXPECT_EQ(bus.coil_reads, 5);
    ASSERT_EQ(services.records.size(), 1u);
    EXPECT_EQ(services.types[0], 5156);
    ASSERT_EQ(services.records[0].size(), 657u);
    // data_id is stored low byte first: 0x01020304 starts with 0x04.
    EXPECT_EQ(services.records[0][0], 0x04);
    EXPECT_EQ(services.records[0][3], 0x01);
    EXPECT_EQ(services.records[0][20], 0x5A);
    EXPECT_TRUE(modbus->data_ready);

    // The length starts at -7, so a 4 afterwards must come from the call.
    char view[64] = {};
    int view_len = -7;
    int result = modbus->DeviceIoControl(9999, nullptr, 0, view, sizeof view, view_len);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(view_len, 4);
  }
  EXPECT_EQ(dlclose(library), 0);
}

}  // namespace

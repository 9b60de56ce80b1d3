/*
 * Checks how devices are created and what they hold before their first polling cycle.
 * get_providers gives a list with one provider, whose create makes the devices. The Settings tests
 * then feed JSON text to InitSetting on the fixture's device and look at b_mode, at the record
 * header and at the calls passed to the host services.
 */
#include <gtest/gtest.h>

#include <jsoncpp/json/json.h>

#include <memory>

#include "plugin/get_providers.h"
#include "tests/support/device_fixture.h"

namespace kv::test {
namespace {

// The unique_ptr takes over the raw pointer that create returns. An empty provider or one of
// another type gives null, which the callers assert against before they use the device.
std::unique_ptr<SMDSPDevice> create_device(const std::shared_ptr<Provider>& provider) {
  auto* device_provider = dynamic_cast<SMDSPDeviceProvider*>(provider.get());
  if (device_provider == nullptr) return nullptr;
  return std::unique_ptr<SMDSPDevice>(device_provider->create());
}

TEST(Lifecycle, EachCallGivesItsOwnProviderAndDevices) {
  auto first = get_providers();
  auto second = get_providers();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // Both lists are still alive here, so different addresses do mean different objects and not one
  // address used again.
  EXPECT_NE(first[0].get(), second[0].get());

  auto a = create_device(first[0]);
  auto b = create_device(first[0]);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  // Different addresses alone would not rule out state shared behind the two devices, so a write
  // to one is looked for in the other.
  a->step = 42;
  EXPECT_NE(b->step, 42);
}

TEST(Lifecycle, NewDeviceHasItsDefaults) {
  auto provider = get_providers();
  auto created = create_device(provider[0]);
  auto* device = dynamic_cast<KV7120PD9HX2*>(created.get());
  ASSERT_NE(device, nullptr);
  for (unsigned char byte : device->record.bytes) ASSERT_EQ(byte, 0);
  EXPECT_EQ(device->b_mode, 1);
  EXPECT_EQ(device->command_result, -1);
  EXPECT_EQ(device->expected_echo, -1);
  EXPECT_EQ(device->DeviceType(), "kv7120pd9hx2");
  EXPECT_EQ(device->baud_rate, 9600);
  EXPECT_EQ(device->port_flag, 1);
  EXPECT_TRUE(device->view.isNull());
  EXPECT_TRUE(device->view_time.is_not_a_date_time());
  EXPECT_TRUE(device->update_time.is_not_a_date_time());
  EXPECT_FALSE(device->data_ready);
  for (unsigned n : {0u, 1u, 1000u}) EXPECT_FALSE(device->GetChildVDevice(n));
  EXPECT_TRUE(device->GetAllChildVDevices().empty());
}

class Settings : public DeviceFixture {
 protected:
  // Returns a value, so it can't use ASSERT, which needs a void function. After a parse error the
  // test is marked failed but InitSetting still runs.
  int init(const char* json) {
    Json::Value settings;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(json, settings)) << json;
    return device.InitSetting(settings);
  }
};

// Numbers are cut toward zero, so 3.7 gives 3 and "-2.9" gives -2. Text without a number gives 0,
// while a missing or null entry leaves the old value.
TEST_F(Settings, BModeFromAppSetting) {
  const struct {
    const char* settings;
    int b_mode;
  } cases[] = {
      {R"({"appSetting": {"b_mode": "2"}})", 2},
      {R"({"appSetting": {"b_mode": 3.7}})", 3},
      {R"({"appSetting": {"b_mode": "abc"}})", 0},
      {R"({"appSetting": {"b_mode": "-2.9"}})", -2},
      {R"({"appSetting": {}})", 1},
      {R"({"appSetting": "text"})", 1},
      {R"({"appSetting": {"b_mode": null}})", 1},
      {R"({})", 1},
      {R"([1, 2])", 1},
      // Values without a number that fits an int, and values without a text form, keep it.
      {R"({"appSetting": {"b_mode": {"x": 1}}})", 1},
      {R"({"appSetting": {"b_mode": [5]}})", 1},
      {R"({"appSetting": {"b_mode": "1e20"}})", 1},
      {R"({"appSetting": {"b_mode": "-3000000000"}})", 1},
      {R"({"appSetting": {"b_mode": "nan"}})", 1},
      {R"({"appSetting": {"b_mode": "inf"}})", 1},
  };
  for (const auto& c : cases) {
    // Set back for each case, so that a kept value of 1 can't be confused with what the case
    // before it left.
    device.b_mode = 1;
    services.calls.clear();
    EXPECT_EQ(init(c.settings), 7) << c.settings;
    EXPECT_EQ(device.b_mode, c.b_mode) << c.settings;
    EXPECT_EQ(services.count("InitSetting"), 1) << c.settings;
  }
}

TEST_F(Settings, HeaderHoldsDataIdLowByteFirst) {
  device.data_id = 0x12345678u;
  init("{}");
  EXPECT_EQ(device.record.bytes[0], 0x78);
  EXPECT_EQ(device.record.bytes[1], 0x56);
  EXPECT_EQ(device.record.bytes[2], 0x34);
  EXPECT_EQ(device.record.bytes[3], 0x12);
  // The top byte is cast before the shift because it would otherwise be promoted to int, where a
  // value of 0x80 or more reaches the sign bit.
  EXPECT_EQ(device.record.bytes[0] | device.record.bytes[1] << 8 | device.record.bytes[2] << 16 |
                static_cast<std::uint32_t>(device.record.bytes[3]) << 24,
            device.DataId());
}

TEST_F(Settings, OnErrorPrintsOneLine) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(device.on_error(), 0);
  device.on_error();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\nSPModbus get error\n");
  // An error is only printed: it neither calls the host nor sends a request, so it doesn't move
  // the cycle on.
  EXPECT_TRUE(services.calls.empty());
  EXPECT_TRUE(bus.requests.empty());
}

}  // namespace
}  // namespace kv::test

// kvhost speaks the device's command codes as an outside peer, from a list of its own; the two
// lists must not drift apart.
#include <gtest/gtest.h>

#include "app/host/io_codes.h"
#include "device/commands.h"

namespace kv::test {
namespace {

TEST(IoCodes, KvhostSendsTheDevicesOwnCodes) {
  const struct {
    const char* name;
    int kvhost;
    int device;
  } codes[] = {
      {"unit on", app::kUnitOn, kUnitOn},
      {"unit off", app::kUnitOff, kUnitOff},
      {"temperature setting", app::kTemperatureSetting, kTemperatureSetting},
      {"humidity setting", app::kHumiditySetting, kHumiditySetting},
      {"write register", app::kWriteRegister, kWriteRegister},
      {"write registers", app::kWriteRegisters, kWriteRegisters},
      {"signal set value", app::kSignalSetValue, kSignalSetValue},
      {"signal switch", app::kSignalSwitch, kSignalSwitch},
      {"view text", app::kViewText, kViewText},
  };
  for (const auto& c : codes) EXPECT_EQ(c.kvhost, c.device) << c.name;
}

TEST(IoCodes, TheResultQueryIsACodeTheDeviceHasNoCommandFor) {
  EXPECT_EQ(find_write_command(app::kResultQuery), nullptr);
  for (int code : {kSignalSetValue, kSignalSwitch, kViewText, kViewObject}) {
    EXPECT_NE(app::kResultQuery, code);
  }
}

}  // namespace
}  // namespace kv::test

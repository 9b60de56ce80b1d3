// kvhost speaks the device's command codes as an outside peer, from a list of its own; the two
// lists must not drift apart.
#include <gtest/gtest.h>

#include <string>

#include "app/host/io_codes.h"
#include "app/host/unit_commands.h"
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

// kvhost's signal ids are the device's, each with the same code and acting as the same fixed
// command, and none is missing.
TEST(IoCodes, KvhostKnowsTheDevicesOwnSignalIds) {
  const struct {
    app::UnitAction action;
    int fixed_code;
  } acts_as[] = {
      {app::UnitAction::on, 100},
      {app::UnitAction::off, 102},
      {app::UnitAction::temperature, 106},
      {app::UnitAction::humidity, 110},
  };
  const auto fixed_code_of = [&](app::UnitAction action) {
    for (const auto& row : acts_as) {
      if (row.action == action) return row.fixed_code;
    }
    return -1;
  };
  ASSERT_EQ(std::size(app::kSignals), std::size(kSignalIds));
  for (const SignalId& device : kSignalIds) {
    SCOPED_TRACE(device.id);
    int found = 0;
    for (const app::SignalRow& kvhost : app::kSignals) {
      if (std::string(kvhost.id) != device.id) continue;
      ++found;
      EXPECT_EQ(static_cast<int>(kvhost.code), device.code);
      EXPECT_EQ(fixed_code_of(kvhost.acts_as), device.acts_as);
    }
    EXPECT_EQ(found, 1);
  }
}

}  // namespace
}  // namespace kv::test

// The command codes, the result query and the signal ids of the model, written once for the
// device and kvhost alike: checked here against the values the unit's documentation gives.
#include <gtest/gtest.h>

#include <string>

#include "app/host/unit_commands.h"
#include "device/commands.h"
#include "view/device_model.h"

namespace kv::test {
namespace {

TEST(CommandCodes, AreTheDocumentedOnes) {
  const struct {
    const char* name;
    int code;
    int documented;
  } codes[] = {
      {"unit on", kUnitOn, 100},
      {"unit off", kUnitOff, 102},
      {"temperature setting", kTemperatureSetting, 106},
      {"humidity setting", kHumiditySetting, 110},
      {"write one holding register", kWriteRegister, 206},
      {"write consecutive holding registers", kWriteRegisters, 210},
      {"set a value by signal id", kSignalSetValue, 310},
      {"switch by signal id", kSignalSwitch, 320},
      {"data view as text", kViewText, 801},
      {"data view as an object", kViewObject, 803},
  };
  for (const auto& c : codes) EXPECT_EQ(c.code, c.documented) << c.name;
}

// kvhost reads the outcome with a code outside the dispatch table, and the outcomes are
// pending, confirmed and not confirmed.
TEST(CommandCodes, TheResultQueryIsNoCodeOfTheTable) {
  for (int code : {100, 102, 106, 110, 206, 210, 310, 320, 801, 803}) {
    EXPECT_NE(kResultQuery, code);
  }
  EXPECT_EQ(find_write_command(kResultQuery), nullptr);
  EXPECT_EQ(kResultPending, -1);
  EXPECT_EQ(kResultConfirmed, 1);
  EXPECT_EQ(kResultNotConfirmed, 3);
}

TEST(CommandCodes, WriteTheDocumentedCoilAndRegisters) {
  EXPECT_EQ(find_write_command(100)->address, 176);
  EXPECT_EQ(find_write_command(102)->address, 176);
  EXPECT_EQ(find_write_command(106)->address, 40);
  EXPECT_EQ(find_write_command(110)->address, 39);
}

// Each documented id, with its code, the fixed command it acts as and the action kvhost sends
// it for; none missing, none more.
TEST(SignalIds, AreTheDocumentedOnes) {
  const struct {
    const char* id;
    int code;
    int acts_as;
    app::UnitAction action;
  } documented[] = {
      {"601500201001", 320, 100, app::UnitAction::on},
      {"140800280010", 320, 100, app::UnitAction::on},
      {"601500200001", 320, 102, app::UnitAction::off},
      {"140800300010", 320, 102, app::UnitAction::off},
      {"6016A2101001", 310, 106, app::UnitAction::temperature},
      {"150800310010", 310, 106, app::UnitAction::temperature},
      {"150800340010", 310, 110, app::UnitAction::humidity},
  };
  ASSERT_EQ(std::size(kSignalIds), std::size(documented));
  ASSERT_EQ(app::kSignals.size(), std::size(documented));
  for (const auto& d : documented) {
    SCOPED_TRACE(d.id);
    int found = 0;
    for (std::size_t i = 0; i < std::size(kSignalIds); ++i) {
      if (std::string(kSignalIds[i].id) != d.id) continue;
      ++found;
      EXPECT_EQ(kSignalIds[i].code, d.code);
      EXPECT_EQ(kSignalIds[i].acts_as, d.acts_as);
      EXPECT_EQ(std::string(app::kSignals[i].id), d.id);
      EXPECT_EQ(static_cast<int>(app::kSignals[i].code), d.code);
      EXPECT_EQ(app::kSignals[i].acts_as, d.action);
    }
    EXPECT_EQ(found, 1);
  }
}

// The set points go through the first id of each: the documented temperature and humidity ids.
TEST(SignalIds, SetPointsGoThroughTheirIds) {
  EXPECT_EQ(std::string(app::signal_for(app::UnitAction::temperature).id), "6016A2101001");
  EXPECT_EQ(std::string(app::signal_for(app::UnitAction::humidity).id), "150800340010");
}

}  // namespace
}  // namespace kv::test

// The keys of a site's settings file, the settings' own and each output's row: every key is
// named once across them, and each is described by the type its value takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/outputs/site_outputs.h"

namespace kv::test {
namespace {

TEST(SiteKeys, EachIsNamedOnceAcrossTheSettingsAndTheOutputs) {
  std::set<std::string> seen;
  for (const app::KnownKey& key : app::site_key_names()) {
    EXPECT_TRUE(seen.insert(key.name).second) << key.name << " is named twice";
  }
  // A few of every owner: the line's, the history's, and each output's.
  for (const char* name : {"port", "history", "format", "mqtt-password", "metrics-listen",
                           "influx-token", "web-users"}) {
    EXPECT_EQ(seen.count(name), 1u) << name;
  }
}

TEST(SiteKeys, TheReferenceGivesEachKeysTypeAndDefault) {
  const std::vector<std::string> lines = app::site_settings_reference();
  for (const char* line :
       {"units: array of objects, default none", "web-users: object, default none",
        "web-viewers: object, default none", "mqtt-prefix: string, default kvhost",
        "format: string, default view", "timeout-ms: integer, default 1000",
        "appSetting: object, default none"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

}  // namespace
}  // namespace kv::test

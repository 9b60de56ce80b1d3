// The keys of a site's settings file, the settings' own and each output's row: every key is
// named once across them, and each is described by the type its value takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/outputs/site_outputs.h"
#include "app/settings/site_setting.h"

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

// The site's name: "site", else the service's instance (KVHOST_SITE), else the host's name up
// to its first dot; a name that is none of a site is refused, naming where it came from.
TEST(SiteKeys, TheSiteIsTheSettingsElseTheServicesInstanceElseTheHost) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string short_host = std::string(host).substr(0, std::string(host).find('.'));
  const struct {
    const char* site;      // "site"
    const char* instance;  // KVHOST_SITE; nullptr: none
    std::string name;
    std::string origin;
    bool usable;
  } cases[] = {
      {"hall-1", "hall-2", "hall-1", "the settings", true},
      {"", "hall-2", "hall-2", "the service's instance", true},
      {"", "", short_host, "the host's name", true},
      {"", nullptr, short_host, "the host's name", true},
      {"", "hall.2", "hall.2", "the service's instance", false},
      {"hall 1", nullptr, "hall 1", "the settings", false},
      {"h-a_ll-123456789012345678901234567890123456789012345678901234567", nullptr,
       "h-a_ll-123456789012345678901234567890123456789012345678901234567", "the settings", true},
      {"h-a_ll-1234567890123456789012345678901234567890123456789012345678", nullptr,
       "h-a_ll-1234567890123456789012345678901234567890123456789012345678", "the settings", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    if (c.instance != nullptr) {
      setenv("KVHOST_SITE", c.instance, 1);
    } else {
      unsetenv("KVHOST_SITE");
    }
    app::Settings settings;
    settings.site = c.site;
    const app::SiteName site = app::site_name(settings);
    EXPECT_EQ(site.name, c.name);
    EXPECT_EQ(site.origin, c.origin);
    EXPECT_EQ(!app::site_problem(settings), c.usable);
  }
  unsetenv("KVHOST_SITE");
}

}  // namespace
}  // namespace kv::test

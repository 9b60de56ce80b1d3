#pragma once

#include <optional>
#include <string>

#include "app/settings/settings.h"

namespace kv::app {

// The site's name as a run takes it, and where it came from, for kvhost check.
struct SiteName {
  std::string name;
  const char* origin;  // "the settings", "the service's instance", "the host's name"
};

// "site" (the file's key or --site), else the service's instance (the unit hands it over in
// KVHOST_SITE), else the host's name up to its first dot. Whether it is a site's name is
// site_problem's to say.
SiteName site_name(const Settings& settings);

// Why the site's name cannot be used, as setting_error reads it, or nothing.
std::optional<std::string> site_problem(const Settings& settings);

}  // namespace kv::app

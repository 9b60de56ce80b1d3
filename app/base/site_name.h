#pragma once

#include <optional>
#include <string>

namespace kv::app {

// A site's name is the one name of a controller among others: the instance of its service
// (kvhost@SITE), the folder of its control socket, the level under the MQTT prefix that holds
// its topics (which a broker's ACL may match), Home Assistant's node of its configs, and the
// `site` label and tag of its metrics and InfluxDB lines. So that it is one level, one folder
// and one id everywhere as it is, it is 1 to 64 letters, digits, '-' and '_'.
std::optional<std::string> invalid_site(const std::string& site);

// The environment variable through which the service hands kvhost its instance's name, the
// site's default.
inline constexpr const char* kSiteVariable = "KVHOST_SITE";

}  // namespace kv::app

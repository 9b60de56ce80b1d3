/*
 * Takes the site's name from the first source that has one and checks only that choice, so a bad
 * name in a stronger source is reported, not passed over for the next.
 */
#include "app/settings/site_setting.h"

#include <unistd.h>

#include <cstdlib>

#include "app/base/site_name.h"
#include "app/base/text_checks.h"
#include "app/settings/setting_error.h"

namespace kv::app {
namespace {

std::string host_name() {
  char name[256] = {};
  // The last byte of the zeroed buffer is withheld, so a cut-off name still ends; a failed call
  // gives an empty name.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  const std::string full(name);
  return full.substr(0, full.find('.'));
}

}  // namespace

SiteName site_name(const Settings& settings) {
  if (!settings.site.empty()) return {settings.site, "the settings"};
  if (const char* instance = std::getenv(kSiteVariable); instance != nullptr && *instance) {
    return {instance, "the service's instance"};
  }
  return {host_name(), "the host's name"};
}

std::optional<std::string> site_problem(const Settings& settings) {
  const SiteName site = site_name(settings);
  const std::optional<std::string> why = invalid_site(site.name);
  if (!why) return std::nullopt;
  if (!settings.site.empty()) return "{site} must be " + *why;
  return literal(std::string(site.origin) + " " + quoted_text(site.name) + " is no site name (" +
                 *why + ")") +
         ": give {site}";
}

}  // namespace kv::app

/*
 * Checks a site's name for length and characters; the result is empty for a usable name and holds
 * the rule's text otherwise.
 */
#include "app/base/site_name.h"

namespace kv::app {
namespace {

constexpr std::size_t kLongestSite = 64;

// Plain ranges keep the answer independent of the locale.
bool site_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::optional<std::string> invalid_site(const std::string& site) {
  bool usable = !site.empty() && site.size() <= kLongestSite;
  for (const char c : site) usable = usable && site_character(c);
  if (usable) return std::nullopt;
  return "a site's name: 1 to 64 letters, digits, - and _";
}

}  // namespace kv::app

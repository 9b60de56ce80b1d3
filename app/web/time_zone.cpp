#include "app/web/time_zone.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace kv::app {
namespace {

// "Europe/Berlin", "Etc/GMT-8", "UTC": the database's names, nothing else.
bool looks_like_zone_name(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '/' || name.find("..") != std::string::npos) {
    return false;
  }
  for (const char c : name) {
    const bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '_' || c == '-' || c == '+';
    if (!fits) return false;
  }
  return true;
}

// The name after ".../zoneinfo/" in a path to a zone file, or the text itself.
std::string after_zoneinfo(const std::string& path) {
  const std::string marker = "zoneinfo/";
  const std::size_t at = path.rfind(marker);
  return at == std::string::npos ? path : path.substr(at + marker.size());
}

std::string zone_name() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    std::string name = tz[0] == ':' ? tz + 1 : tz;
    name = after_zoneinfo(name);
    // A rule such as "CST-8" names no zone: the offset says it.
    const bool rule = name.find('/') == std::string::npos &&
                      name.find_first_of("0123456789") != std::string::npos;
    return looks_like_zone_name(name) && !rule ? name : std::string();
  }
  char link[PATH_MAX];
  const ssize_t length = readlink("/etc/localtime", link, sizeof link - 1);
  if (length > 0) {
    const std::string name = after_zoneinfo(std::string(link, static_cast<std::size_t>(length)));
    if (looks_like_zone_name(name)) return name;
  }
  std::ifstream file("/etc/timezone");
  std::string name;
  if (std::getline(file, name) && looks_like_zone_name(name)) return name;
  return {};
}

}  // namespace

ControllerZone controller_zone() {
  ControllerZone zone;
  zone.name = zone_name();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) zone.offset_minutes = local.tm_gmtoff / 60;
  return zone;
}

}  // namespace kv::app

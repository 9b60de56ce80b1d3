/*
 * Writes moments as local time. The time_point form reduces its argument to whole seconds and goes
 * through the other overload, so both give the same text.
 */
#include "app/base/time_text.h"

#include <cstdio>
#include <ctime>

namespace kv::app {

std::string local_time_text(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  // Fails when the year does not fit std::tm; the bare number of seconds is returned then.
  if (localtime_r(&time, &local) == nullptr) return std::to_string(seconds);
  const long offset_minutes = local.tm_gmtoff / 60;
  // Split from its sign so that hours and minutes both print positive: -210 gives 3 and 30,
  // written -03:30.
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string local_time_text(std::chrono::system_clock::time_point time) {
  return local_time_text(static_cast<std::int64_t>(std::chrono::system_clock::to_time_t(time)));
}

std::string clock_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace kv::app

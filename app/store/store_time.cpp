#include "app/store/store_time.h"

#include <cstdio>
#include <ctime>

#include "record/record.h"

namespace kv::app {

std::string local_time_text(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return std::to_string(seconds);
  const long offset_minutes = local.tm_gmtoff / 60;
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string record_stamp_text(const unsigned char* data, std::size_t length) {
  if (data == nullptr || length < kRecordSize) return {};
  const unsigned char* stamp = data + kStampOffset;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u",
                static_cast<unsigned>(stamp[0] | (stamp[1] << 8)), stamp[2], stamp[3], stamp[4],
                stamp[5], stamp[6]);
  return text;
}

}  // namespace kv::app

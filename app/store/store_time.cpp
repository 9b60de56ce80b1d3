/*
 * Turns the time a record carries in its own bytes into sortable text.
 */
#include "app/store/store_time.h"

#include <cstdio>
#include <ctime>

#include "view/device_model.h"

namespace kv::app {

std::string record_stamp_text(const unsigned char* data, std::size_t length) {
  if (data == nullptr || length < DeviceModel::record_size) return {};
  const unsigned char* stamp = data + DeviceModel::stamp_offset;
  char text[32];
  // The year is little-endian: bytes 232 and 7 give 232 + 7 * 256 = 2024.
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u",
                static_cast<unsigned>(stamp[0] | (stamp[1] << 8)), stamp[2], stamp[3], stamp[4],
                stamp[5], stamp[6]);
  return text;
}

}  // namespace kv::app

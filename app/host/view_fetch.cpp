#include "app/host/view_fetch.h"

#include <vector>

#include "app/host/plugin_output.h"
#include "smd/sp_modbus.h"
#include "view/device_model.h"

namespace kv::app {
namespace {

// The view text is a few tens of kilobytes; a device asking for more than this is broken.
constexpr std::size_t kMaxViewText = 16u << 20;
constexpr std::size_t kFirstViewBuffer = 64u << 10;

}  // namespace

std::optional<std::string> fetch_view_text(SPModbus& device, PluginLines* lines,
                                           std::vector<char>& buffer) {
  if (buffer.size() < kFirstViewBuffer) buffer.resize(kFirstViewBuffer);
  for (int attempt = 0; attempt < 3; ++attempt) {
    int length = 0;
    int result = 0;
    {
      const PluginCall call(lines);
      result = device.DeviceIoControl(kViewText, nullptr, 0, buffer.data(),
                                      static_cast<int>(buffer.size()), length);
    }
    if (result == 0 && length >= 0 && static_cast<std::size_t>(length) <= buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    // Too small: the device says how much it needs; the text may change in between.
    if (result != -1 || length <= 0 || static_cast<std::size_t>(length) > kMaxViewText) break;
    buffer.resize(static_cast<std::size_t>(length));
  }
  return std::nullopt;
}

std::optional<std::string> fetch_view_text(SPModbus& device, PluginLines* lines) {
  std::vector<char> buffer;
  return fetch_view_text(device, lines, buffer);
}

}  // namespace kv::app

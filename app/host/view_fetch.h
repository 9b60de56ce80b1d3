#pragma once

#include <optional>
#include <string>
#include <vector>

class SPModbus;

namespace kv::app {

class PluginLines;

// The device's view text (code 801) as it gives it, final newline included; nothing when it
// gives none. `buffer` is kept by the caller from one fetch to the next (it is never zeroed)
// and grows to what the device says it needs, a few times at most. The device's output during
// the calls goes to `lines` (PluginCall).
std::optional<std::string> fetch_view_text(SPModbus& device, PluginLines* lines,
                                           std::vector<char>& buffer);
// The same with a buffer of its own, for a single fetch.
std::optional<std::string> fetch_view_text(SPModbus& device, PluginLines* lines);

}  // namespace kv::app

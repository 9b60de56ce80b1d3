#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/settings/setting_key.h"
#include "app/settings/settings.h"

namespace kv::app {

// Why the settings' own values cannot be used: every fault, one line each as setting_error
// names them. `needs_line`: a port or a gateway is required.
std::vector<std::string> setting_problems(const Settings& settings, bool needs_line);
// The first of them, or nothing.
std::optional<std::string> invalid_setting(const Settings& settings, bool needs_line);

// The keys of `keys` whose text holds a control character, one line each as setting_error
// reads it ({name}): every text of a setting reaches a header, a topic, a path, a log line or
// a terminal, where a line break, a NUL or an escape would change what it does.
std::vector<std::string> control_character_problems(const std::vector<SettingKey>& keys);
// Whether one of `keys` holds such a text.
bool holds_control_character(const std::vector<SettingKey>& keys);

// Why the file at `path` cannot be read by this process ("No such file or directory",
// "Permission denied"), or nothing: a file the run would read later, refused at once.
std::optional<std::string> unreadable_file(const std::string& path);

}  // namespace kv::app

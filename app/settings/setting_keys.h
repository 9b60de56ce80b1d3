#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/settings/setting_key.h"
#include "app/settings/settings.h"

namespace kv::app {

// The keys of the settings' own values (the line, the units, the rounds, the history, the
// control socket, the log), bound to `settings`, in the order of their table.
std::vector<SettingKey> common_keys(Settings& settings);
// The key of them named `name`, bound to `settings`; nothing for a name that is none.
std::optional<SettingKey> common_key(Settings& settings, const std::string& name);
// The names of those a reload of a running poller takes; the others keep their running
// values until a restart.
std::vector<std::string> reloaded_keys();
// Their names as errors name them, without binding them.
std::vector<KnownKey> common_key_names();

// Every key of `keys` as two lines: the key, its type and its default ("baud: integer, default
// 9600") from where it is bound, then what it sets, indented; and last the device's own
// "appSetting". The keys are bound to values that hold their defaults.
std::vector<std::string> settings_reference(const std::vector<SettingKey>& keys);

// The names of `keys` as errors name them.
std::vector<KnownKey> names_of(const std::vector<SettingKey>& keys);

// The key the settings file gives to the device as it is.
inline constexpr const char* kDeviceSettingsKey = "appSetting";

}  // namespace kv::app

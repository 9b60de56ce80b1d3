#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/base/log.h"
#include "app/settings/setting_key.h"
#include "app/settings/settings.h"

namespace kv::app {

// Whether the setting of a name was given as a flag: its value then stays.
using GivenAsFlag = std::function<bool(const std::string&)>;

// Reads the settings file into settings.document and fills each of `keys` for which
// `given_as_flag` says no and the file has a value. A key of the file that is none of `known`
// is a fault (a misspelling would leave its setting at its default without a word). Throws
// SetupError naming the file when it is no readable JSON object; returns every other fault (a
// key that is no setting, a value of the wrong type), one line each naming the file and the key.
std::vector<std::string> apply_settings_file(const std::string& path,
                                             const std::vector<SettingKey>& keys,
                                             const std::vector<KnownKey>& known,
                                             const GivenAsFlag& given_as_flag, Settings& settings);
// The same for the text of a settings file, named by `source` ("settings file PATH") in the
// errors: at most 1 MiB of one JSON object, nested at most 64 levels deep.
std::vector<std::string> apply_settings_text(const std::string& text, const std::string& source,
                                             const std::vector<SettingKey>& keys,
                                             const std::vector<KnownKey>& known,
                                             const GivenAsFlag& given_as_flag, Settings& settings);

// A warning on `log` when the settings file holds one of the secrets of `keys` and others may
// read it.
void warn_if_secret_readable(const std::string& path, const std::vector<SettingKey>& keys,
                             const Log& log);

}  // namespace kv::app

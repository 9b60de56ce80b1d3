#pragma once

#include <string>

#include "app/settings/settings.h"

namespace kv::app {

// A key of the settings file as an error names it: in double quotes, with control characters
// escaped as in JSON, so that the error stays on one line.
std::string quoted_key(const std::string& name);

// An error about settings, naming each as it was given: every {name} of a setting in `text`
// becomes --name for a flag and "name" (quoted) for a key of the settings file, and the line
// starts with the file when it names one of its keys. A setting given neither way is named
// like those: quoted in a line about the file or when it has no flag, else as a flag. "{{"
// stands for "{". The settings' `known` keys are settings, and the settings' own always.
std::string setting_error(const Settings& settings, const std::string& text);
// Text from outside (a value, a key of the file) for setting_error: its braces stay as they are.
std::string literal(const std::string& text);

}  // namespace kv::app

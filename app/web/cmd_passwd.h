#pragma once

#include <memory>

#include "app/base/subcommand.h"

namespace kv::app {

// kvhost passwd NAME: reads a password from standard input and prints the line to put under
// "web-users" in the settings file.
std::unique_ptr<Subcommand> passwd_subcommand();

}  // namespace kv::app

#pragma once

#include <memory>

#include "app/base/subcommand.h"

namespace kv::app {

// The subcommands that need only a record and the view: decode and fields.
std::unique_ptr<Subcommand> decode_subcommand();
std::unique_ptr<Subcommand> fields_subcommand();

}  // namespace kv::app

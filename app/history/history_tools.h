#pragma once

#include <memory>

#include "app/base/subcommand.h"

namespace kv::app {

// The subcommands that read a history database: they need no line and no plug-in.
std::unique_ptr<Subcommand> history_subcommand();
std::unique_ptr<Subcommand> plot_subcommand();
std::unique_ptr<Subcommand> alarms_subcommand();
std::unique_ptr<Subcommand> compact_subcommand();

}  // namespace kv::app

#pragma once

#include <memory>

#include "app/base/subcommand.h"

namespace kv::app {

// The subcommands that drive a line or stand in for one.
std::unique_ptr<Subcommand> poll_subcommand();
std::unique_ptr<Subcommand> command_subcommand();
std::unique_ptr<Subcommand> read_subcommand();
std::unique_ptr<Subcommand> write_subcommand();
std::unique_ptr<Subcommand> watch_subcommand();
std::unique_ptr<Subcommand> probe_subcommand();
std::unique_ptr<Subcommand> scan_subcommand();
std::unique_ptr<Subcommand> simulate_subcommand();
std::unique_ptr<Subcommand> demo_subcommand();
// A site's settings file checked as poll reads it, without opening anything.
std::unique_ptr<Subcommand> check_subcommand();

}  // namespace kv::app

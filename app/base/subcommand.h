#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "app/base/log.h"
#include "app/base/program_output.h"

namespace kv::app {

// What a subcommand runs with once the command line is parsed.
struct Invocation {
  std::string settings_file;  // --settings, given before the subcommand; empty without one
  ProgramOutput& out;
  Log log;  // what the subcommand says, on standard error
};

// One kvhost subcommand: it adds its options and arguments to its own CLI11 command, and runs
// once the command line is parsed.
class Subcommand {
 public:
  virtual ~Subcommand() = default;
  virtual void add_options(CLI::App& command) = 0;
  // The exit status. Throws SetupError for what only a person can mend (exit 2).
  virtual int run(const Invocation& invocation) = 0;
};

// A row of kvhost's table of subcommands.
struct SubcommandRow {
  const char* name;
  const char* help;
  std::unique_ptr<Subcommand> (*make)();
};

}  // namespace kv::app

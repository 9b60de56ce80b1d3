// kvhost: the host program for the kv7120pd9hx2 plug-in. It loads the plug-in as the
// monitoring framework does and drives it over Modbus RTU; it also simulates the unit.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/base/exit_status.h"
#include "app/base/setup_error.h"
#include "app/base/subcommand.h"
#include "app/cli/help_format.h"
#include "app/cli/record_tools.h"
#include "app/cli/version.h"
#include "app/commands/line_commands.h"
#include "app/history/history_tools.h"
#include "app/settings/setting_options.h"
#include "app/web/cmd_passwd.h"

namespace {

using namespace kv::app;

// Every subcommand, in the order of the help.
const SubcommandRow kSubcommands[] = {
    {"poll", "run polling cycles; prints one view per cycle", poll_subcommand},
    {"check", "read a site's settings file as poll would, name every fault, print the site",
     check_subcommand},
    {"command", "send one command and wait for the unit's answer", command_subcommand},
    {"read", "read coils or holding registers straight on the line, without the plug-in",
     read_subcommand},
    {"write", "write one coil or holding register straight on the line, without the plug-in",
     write_subcommand},
    {"watch",
     "poll like poll, showing each unit live: a screen on a terminal, else a line per cycle",
     watch_subcommand},
    {"probe", "try each block of the polling chain once; a line per block and a verdict",
     probe_subcommand},
    {"scan", "find the slave addresses that answer, and which of them look like this unit",
     scan_subcommand},
    {"simulate", "simulate units on a serial port, a pseudo-terminal, Modbus TCP or RTU over TCP",
     simulate_subcommand},
    {"demo", "simulator, plug-in, two cycles and three commands, summary", demo_subcommand},
    {"decode", "print the view of a stored record", decode_subcommand},
    {"fields", "list every field of the view and the point keys of outputs", fields_subcommand},
    {"history", "print the records of a history database as a table, or a summary of its units",
     history_subcommand},
    {"plot", "draw a trend chart of some points of a history database (SVG or PNG, by gnuplot)",
     plot_subcommand},
    {"alarms",
     "list when the alarms of a history database were raised and cleared, or what is raised",
     alarms_subcommand},
    {"compact", "convert a history database of an earlier kvhost in place: blocks and roll-ups",
     compact_subcommand},
    {"passwd", "print the hash of a web user's password, read from standard input",
     passwd_subcommand},
};

}  // namespace

// Builds the parser from kSubcommands, parses the arguments and runs the subcommand that was
// named. Usage errors and a SetupError end in kUsageStatus, other exceptions in 1; otherwise the
// subcommand's own status is returned, unless it succeeded and its output was not all written.
int main(int argc, char** argv) {
  // Before anything points descriptor 2 elsewhere (see LogWriter).
  const Log log(standard_log());
  CLI::App app{
      "kvhost: loads the kv7120pd9hx2 plug-in and supervises the units of a Modbus line (serial, "
      "Modbus TCP or RTU over TCP)"};
  // Exactly one subcommand has to be named, which is why the loop after the parse can return at
  // the first one it finds.
  app.require_subcommand(1);
  // Has to come before the add_subcommand calls: a CLI11 subcommand copies its parent's formatter
  // when it is created, so one added earlier would show the plain value names.
  app.formatter(readable_help());
  // A usage error is one line; --help says the rest.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return std::string("kvhost: ") + error.what() + " (see --help)\n";
  });
  app.set_version_flag("--version", version_text,
                       "print the version of kvhost, and the soname and build id of the plug-in "
                       "it loads by default");
  // Bound by reference and filled by app.parse, so it has to outlive the parse and is of use only
  // after it.
  std::string settings_file;
  app.add_option("--settings", settings_file,
                 "settings file: a JSON object with any of the flags by name, and \"appSetting\"")
      ->check(not_empty());

  // Pairs each parser node with the object that runs it. The app owns the nodes, this vector the
  // objects. Each object sits behind a unique_ptr, so its address holds while the vector grows,
  // and so does anything add_options bound to its members.
  std::vector<std::pair<CLI::App*, std::unique_ptr<Subcommand>>> subcommands;
  for (const SubcommandRow& row : kSubcommands) {
    CLI::App* command = app.add_subcommand(row.name, row.help);
    subcommands.emplace_back(command, row.make());
    subcommands.back().second->add_options(*command);
  }

  // Made before the parse because the branch for --help and --version asks it too whether
  // everything was written.
  ProgramOutput out(log);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version are results too.
    if (app.exit(error) != 0) return kUsageStatus;
    // CLI11 reports --help and --version as parse errors with exit code 0, so they arrive here
    // with their text already printed. Only an output that failed can still turn them into
    // kNotConfirmedStatus.
    return out.all_written() ? kSuccess : kNotConfirmedStatus;
  }

  const Invocation invocation{settings_file, out, log};
  try {
    for (const auto& [command, subcommand] : subcommands) {
      if (!command->parsed()) continue;
      const int status = subcommand->run(invocation);
      // Only a success is replaced when output was lost; a failure status of the subcommand goes
      // out as it is, since it tells the caller more.
      return status == kSuccess && !out.all_written() ? kNotConfirmedStatus : status;
    }
  } catch (const SetupError& error) {
    // Handlers are tried in order, so this one has to stay ahead of std::exception for a setup
    // fault to end in kUsageStatus and not in 1.
    std::cerr << standard_log().journal_priority(LogLevel::error) << "kvhost: " << error.what()
              << std::endl;
    return kUsageStatus;
  } catch (const std::exception& error) {
    std::cerr << standard_log().journal_priority(LogLevel::error) << "kvhost: " << error.what()
              << std::endl;
    return 1;
  }
  // The parse already fails when no subcommand is named, so this return just gives the path after
  // the loop a defined status.
  return kUsageStatus;
}

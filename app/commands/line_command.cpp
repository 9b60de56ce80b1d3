/*
 * Sets up a line-driving subcommand and runs it. add_options binds the flags to `settings`; run
 * then completes those from the settings file before run_with sees them. run and
 * read_settings_again both use the SettingOptions object that add_options creates, so add_options
 * must come first.
 */
#include "app/commands/line_command.h"

#include <string>

#include "app/base/setup_error.h"
#include "app/host/stop_signal.h"
#include "app/outputs/site_outputs.h"
#include "app/settings/settings_file.h"

namespace kv::app {

void LineCommand::add_options(CLI::App& command) {
  command.fallthrough();
  setting_options = std::make_unique<SettingOptions>(command, settings, site_key_names());
  add_settings(*setting_options);
  add_arguments(command);
}

int LineCommand::run(const Invocation& invocation) {
  install_stop_handlers(hangup());
  invocation.out.take_standard_output();
  setting_options->finish(invocation.settings_file, [this] { return needs_line(); });
  // The log follows finish so that values from the settings file shape it as well as the flags.
  configure_log(settings, invocation.log.writer());
  warn_if_secret_readable(invocation.settings_file, setting_options->keys(), invocation.log);
  return run_with(invocation);
}

std::vector<std::string> LineCommand::read_settings_again(
    const std::string& settings_file, Settings& fresh, const std::vector<SettingKey>& others,
    const std::vector<SettingOptions::Check>& checks) {
  return setting_options->read_again(settings_file, fresh, others, checks,
                                     [this] { return needs_line(); });
}

void LineCommand::require_one_unit(const char* subcommand) const {
  // More than one unit passes while slave_given is false.
  if (settings.slave_given && settings.slaves.size() > 1)
    throw SetupError(std::string(subcommand) + " goes to one unit: give --slave N");
}

}  // namespace kv::app

#include "app/commands/line_command.h"

#include "app/host/stop_signal.h"

namespace kv::app {

void LineCommand::add_options(CLI::App& command) {
  command.fallthrough();
  setting_options = std::make_unique<SettingOptions>(command, settings);
  add_settings(*setting_options);
  add_arguments(command);
}

int LineCommand::run(const Invocation& invocation) {
  install_stop_handlers();
  invocation.out.take_standard_output();
  setting_options->finish(invocation.settings_file, [this] { return needs_line(); });
  configure_log(settings, invocation.log.writer());
  return run_with(invocation);
}

}  // namespace kv::app

// kvhost watch: poll as kvhost poll does, with its settings and outputs, showing each unit
// live instead of printing views.
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "app/commands/line_command.h"
#include "app/commands/line_commands.h"
#include "app/commands/polling.h"
#include "app/sinks/watch_screen.h"

namespace kv::app {
namespace {

int run_watch(const Settings& settings, SiteOutputs& outputs, ProgramOutput& out, const Log& log) {
  std::unique_ptr<WatchScreen> screen;
  if (isatty(out.descriptor()) == 1) {
    try {
      screen = std::make_unique<WatchScreen>(out, log.writer());
    } catch (const std::runtime_error& error) {
      log.warning(std::string(error.what()) + "; one line per cycle instead");
    }
  }
  if (!screen) {
    WatchLines lines(out);
    return run_polling(settings, outputs, out, &lines, log);
  }
  // The screen shows each cycle: only warnings and errors besides.
  log.writer().set_threshold(LogLevel::warning);
  return run_polling(settings, outputs, out, screen.get(), log);
}

class WatchCommand : public LineCommand {
  // Poll's, "format" and "pretty" too: a settings file of poll's is one of watch's; the screen
  // takes the place of what they choose.
  void add_settings(SettingOptions& options) override { add_poll_settings(options, outputs); }
  int run_with(const Invocation& invocation) override {
    return run_watch(settings, outputs, invocation.out, invocation.log);
  }

  SiteOutputs outputs;
};

}  // namespace

std::unique_ptr<Subcommand> watch_subcommand() {
  return std::make_unique<WatchCommand>();
}

}  // namespace kv::app

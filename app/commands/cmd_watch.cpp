// kvhost watch: poll as kvhost poll does, showing each unit live instead of printing views.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <stdexcept>

#include "app/commands/line_command.h"
#include "app/commands/line_commands.h"
#include "app/commands/polling.h"
#include "app/sinks/watch_screen.h"

namespace kv::app {
namespace {

int run_watch(const Settings& settings, ProgramOutput& out) {
  std::unique_ptr<WatchScreen> screen;
  if (isatty(out.descriptor()) == 1) {
    try {
      screen = std::make_unique<WatchScreen>(out);
    } catch (const std::runtime_error& error) {
      std::cerr << "kvhost: " << error.what() << "; one line per cycle instead" << std::endl;
    }
  }
  if (!screen) {
    WatchLines lines(out);
    return run_polling(settings, lines);
  }
  Settings on_screen = settings;
  on_screen.quiet = true;  // the screen shows each cycle
  return run_polling(on_screen, *screen);
}

class WatchCommand : public LineCommand {
  void add_settings(SettingOptions& options) override {
    options.add_serial_settings();
    options.add({"interval", "cycles", "history", "resume"});
  }
  int run_with(const Invocation& invocation) override {
    return run_watch(settings, invocation.out);
  }
};

}  // namespace

std::unique_ptr<Subcommand> watch_subcommand() {
  return std::make_unique<WatchCommand>();
}

}  // namespace kv::app

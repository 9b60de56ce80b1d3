// kvhost watch: poll as kvhost poll does, showing each unit live instead of printing views.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <stdexcept>

#include "app/cli/subcommands.h"
#include "app/sinks/watch_screen.h"

namespace kv::app {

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

}  // namespace kv::app

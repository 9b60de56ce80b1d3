// kvhost watch: poll as kvhost poll does, showing each unit live instead of printing views.
#include <unistd.h>

#include <memory>

#include "app/cli/subcommands.h"
#include "app/sinks/watch_screen.h"

namespace kv::app {

int run_watch(const Settings& settings, ProgramOutput& out) {
  if (isatty(out.descriptor()) != 1) {
    WatchLines lines(out);
    return run_polling(settings, lines);
  }
  Settings on_screen = settings;
  on_screen.quiet = true;  // the screen shows each cycle
  WatchScreen screen(out);
  return run_polling(on_screen, screen);
}

}  // namespace kv::app

#include "app/commands/session_setup.h"

#include "app/host/stop_signal.h"

namespace kv::app {

SessionSetup session_setup(const Settings& settings) {
  SessionSetup setup;
  setup.plugin_path = settings.plugin;
  setup.line = settings.line();
  setup.retries = settings.retries;
  setup.settings = settings.document;
  setup.stop_fd = stop_fd();
  return setup;
}

}  // namespace kv::app

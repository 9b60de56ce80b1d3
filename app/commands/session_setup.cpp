/*
 * Fills a SessionSetup from the settings; the stop descriptor, the log and the catching of plug-in
 * output are set whatever the settings say.
 */
#include "app/commands/session_setup.h"

#include "app/host/stop_signal.h"

namespace kv::app {

SessionSetup session_setup(const Settings& settings, const Log& log) {
  SessionSetup setup;
  setup.plugin_path = settings.plugin;
  setup.line = settings.line();
  setup.retries = settings.retries;
  setup.settings = settings.document;
  setup.stop_fd = stop_fd();
  setup.log = log;
  setup.catch_plugin_output = true;
  return setup;
}

}  // namespace kv::app

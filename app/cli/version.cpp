/*
 * Tells which program and plug-in are in use by loading the default plug-in and reading its
 * identity; a failed load becomes part of the text.
 */
#include "app/cli/version.h"

#include "app/base/setup_error.h"
#include "app/host/plugin_loader.h"

namespace kv::app {

std::string version_text() {
  std::string text = std::string("kvhost ") + KV_VERSION + "\n";
  const std::string path = default_plugin_path();
  // The program's own version is returned even when the plug-in can't be loaded.
  try {
    const LoadedPlugin plugin(path);
    const PluginIdentity identity = plugin.identity();
    text += "plug-in " + plugin.path() + ": soname " +
            (identity.soname.empty() ? "(none)" : identity.soname) + ", build id " +
            (identity.build_id.empty() ? "(none)" : identity.build_id);
  } catch (const SetupError& error) {
    text += "plug-in " + path + ": not loaded: " + error.what();
  }
  return text;
}

}  // namespace kv::app

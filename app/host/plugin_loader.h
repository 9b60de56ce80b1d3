#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/host/plugin_identity.h"
#include "smd/provider.h"

class SMDSPDevice;

namespace kv::app {

// The plug-in file that kvhost loads when none is named: beside the kvhost executable, then
// where the build tree puts it (../plugin), then the installed one in the host's plug-in
// folder (found from the executable, else at its installed path).
std::string default_plugin_path();

// The plug-in as the framework loads it: dlopen with every symbol resolved at once, its
// get_providers, the first provider. Unloaded when destroyed, after the providers.
class LoadedPlugin {
 public:
  // Throws SetupError with one line naming the file and the reason from the loader, or what
  // differs when a device of the plug-in does not serve the model kvhost's own tables describe
  // (model_difference, plugin_check.h: a fresh device, checked and deleted).
  explicit LoadedPlugin(const std::string& path);
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  // A new device; the caller owns it. Throws SetupError when the provider makes none.
  std::unique_ptr<SMDSPDevice> create_device() const;

  const std::string& path() const { return file; }
  PluginIdentity identity() const { return loaded_identity(handle); }

 private:
  void check_model() const;
  void unload();

  std::string file;
  void* handle = nullptr;
  std::vector<std::shared_ptr<Provider>> providers;
  const SMDSPDeviceProvider* provider = nullptr;
};

}  // namespace kv::app

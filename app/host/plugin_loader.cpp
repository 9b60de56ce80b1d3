/*
 * Turns a path into a plug-in that can make devices. The constructor opens the library, calls its
 * get_providers, keeps the first provider that casts to a serial device provider, and has one
 * fresh device compared with kvhost's tables; a failure on the way closes the library again and
 * throws. Builds that passed are remembered for the whole process, under a mutex. Devices run code
 * from the library, so they must be destroyed before their LoadedPlugin.
 */
#include "app/host/plugin_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>

#include "app/base/setup_error.h"
#include "app/host/plugin_check.h"
#include "app/host/plugin_output.h"
#include "smd/smd_spdevice.h"
#include "smd/sp_modbus.h"
#include "view/device_model.h"

#ifndef KV_INSTALLED_PLUGIN
#define KV_INSTALLED_PLUGIN "/usr/lib/smd/plugins/kv7120pd9hx2.so"
#endif
#ifndef KV_INSTALLED_PLUGIN_RELATIVE
#define KV_INSTALLED_PLUGIN_RELATIVE "../lib/smd/plugins/kv7120pd9hx2.so"
#endif

namespace kv::app {
namespace {

using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

std::string executable_directory() {
  char path[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string exe(path, static_cast<std::size_t>(length));
  const std::size_t slash = exe.rfind('/');
  // "/opt/kv/kvhost" gives "/opt/kv"; "/kvhost" gives an empty string, and the candidates built
  // from it still start with a slash.
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// The builds of the plug-in that passed the check in this process: a build id names the file's
// contents, so that loading the same build again (a session a unit) needs no second check.
class PassedBuilds {
 public:
  bool hold(const std::string& build_id) {
    const std::lock_guard<std::mutex> held(lock);
    // A file without a build id is never held, so it is checked at each load.
    return !build_id.empty() && ids.count(build_id) > 0;
  }
  void add(const std::string& build_id) {
    const std::lock_guard<std::mutex> held(lock);
    if (!build_id.empty()) ids.insert(build_id);
  }

 private:
  std::mutex lock;
  std::set<std::string> ids;
};

PassedBuilds& passed_builds() {
  static PassedBuilds builds;
  return builds;
}

bool is_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string loader_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}

}  // namespace

std::string default_plugin_path() {
  const std::string here = executable_directory();
  const std::string plugin_file = std::string(DeviceModel::name) + ".so";
  for (const std::string& candidate : {here + "/" + plugin_file, here + "/../plugin/" + plugin_file,
                                       here + "/" + KV_INSTALLED_PLUGIN_RELATIVE}) {
    if (!is_file(candidate)) continue;
    char resolved[PATH_MAX];
    return realpath(candidate.c_str(), resolved) != nullptr ? std::string(resolved) : candidate;
  }
  // Returned without looking whether it exists: a missing file shows up as the loader's error in
  // the constructor.
  return KV_INSTALLED_PLUGIN;
}

LoadedPlugin::LoadedPlugin(const std::string& path) : file(path) {
  // Clears an older error, so that the text reported below belongs to this dlopen.
  dlerror();
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw SetupError("cannot load plug-in: " + loader_error());

  const auto get_providers = reinterpret_cast<GetProviders>(dlsym(handle, "get_providers"));
  if (get_providers == nullptr) {
    // Copied before dlclose, which may replace the loader's message.
    const std::string reason = loader_error();
    dlclose(handle);
    throw SetupError("plug-in " + path + " has no get_providers: " + reason);
  }
  // The reason is copied out and the library closed only after the handlers end, since the
  // exception's own destructor may be code in that library.
  std::string failure;
  try {
    providers = get_providers();
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown exception";
  }
  if (!failure.empty()) {
    providers.clear();
    dlclose(handle);
    throw SetupError("plug-in " + path + ": get_providers failed: " + failure);
  }
  for (const std::shared_ptr<Provider>& candidate : providers) {
    provider = dynamic_cast<const SMDSPDeviceProvider*>(candidate.get());
    if (provider != nullptr) break;
  }
  if (provider == nullptr) {
    unload();
    throw SetupError("plug-in " + path + " offers no serial device provider");
  }
  // A constructor that throws gets no destructor call, so the library is released here.
  try {
    check_model();
  } catch (...) {
    unload();
    throw;
  }
}

LoadedPlugin::~LoadedPlugin() {
  unload();
}

void LoadedPlugin::unload() {
  provider = nullptr;
  // Destroying the providers runs library code, so it must come before dlclose.
  providers.clear();
  dlclose(handle);
}

// kvhost decodes and commands with its own tables: a plug-in of another model or release would
// have its records shown wrongly, so it is refused as it loads.
void LoadedPlugin::check_model() const {
  const std::string build_id = identity().build_id;
  if (passed_builds().hold(build_id)) return;
  PluginLines dropped;
  std::unique_ptr<SMDSPDevice> device;
  {
    // The block ends this call before the check: a PluginCall holds the pipe's lock, which the
    // check's own PluginLines takes when constructed.
    const PluginCall call(&dropped);
    device = create_device();
  }
  auto* modbus = dynamic_cast<SPModbus*>(device.get());
  const std::optional<std::string> difference =
      modbus != nullptr ? model_difference(*modbus) : "it makes no Modbus device";
  {
    const PluginCall call(&dropped);
    // Deleted inside a call so that what its destructor prints is caught too.
    device.reset();
  }
  if (difference) {
    throw SetupError("plug-in " + file + " does not match this kvhost: " + *difference +
                     "; use the plug-in of kvhost's own build");
  }
  passed_builds().add(build_id);
}

std::unique_ptr<SMDSPDevice> LoadedPlugin::create_device() const {
  SMDSPDevice* device = nullptr;
  try {
    device = provider->create();
  } catch (const std::exception& error) {
    throw SetupError("plug-in " + file + " could not create a device: " + error.what());
  } catch (...) {
    throw SetupError("plug-in " + file + " could not create a device");
  }
  if (device == nullptr) throw SetupError("plug-in " + file + " created no device");
  return std::unique_ptr<SMDSPDevice>(device);
}

}  // namespace kv::app

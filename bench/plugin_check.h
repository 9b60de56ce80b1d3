#pragma once

namespace kv::bench {

// kvhost's check of a plug-in as it loads it (app/host/plugin_check.h), on a fresh device of
// the plug-in's code each run: the records through the cache and their view texts, and one
// polling cycle. What every kvhost start that loads the plug-in pays once.
struct PluginCheck {
  void run();
};

}  // namespace kv::bench

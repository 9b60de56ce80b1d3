/*
 * Turns a difference reported by `model_difference` into an exception, so a failing check cannot
 * pass as a timing.
 */
#include "bench/plugin_check.h"

#include <stdexcept>

#include "app/host/plugin_check.h"
#include "device/kv7120pd9hx2.h"

namespace kv::bench {

void PluginCheck::run() {
  KV7120PD9HX2 device;
  if (app::model_difference(device)) throw std::runtime_error("the plug-in's code fails the check");
}

}  // namespace kv::bench

#pragma once

#include <memory>
#include <vector>

#include "app/outputs/output.h"

namespace kv::app {

// A new one of every output of a site, one row each in output_registry.cpp, in the order their
// sinks hear each cycle and `kvhost check` lists them.
std::vector<std::unique_ptr<Output>> registered_outputs();

}  // namespace kv::app

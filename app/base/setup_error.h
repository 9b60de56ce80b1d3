#pragma once

#include <stdexcept>

namespace kv::app {

// A setup that cannot go on (plug-in, settings, port): one line for standard error, exit 2.
struct SetupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace kv::app

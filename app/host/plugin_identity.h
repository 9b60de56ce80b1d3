#pragma once

#include <string>

namespace kv::app {

// Which build of a plug-in is loaded: its soname and its GNU build id in hex, each empty when
// the file carries none.
struct PluginIdentity {
  std::string soname;
  std::string build_id;
};

// Of the object that dlopen returned `handle` for, read from its loaded segments.
PluginIdentity loaded_identity(void* handle);

}  // namespace kv::app

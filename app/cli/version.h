#pragma once

#include <string>

namespace kv::app {

// "kvhost 1.0.0" and a line naming the plug-in file that kvhost loads by default, with its
// soname and build id (or why it cannot be loaded).
std::string version_text();

}  // namespace kv::app

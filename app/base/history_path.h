#pragma once

#include <string>

namespace kv::app {

// Whether a `--history` or `--resume` argument names a history database: an existing file, or
// a name ending in ".db" that does not exist yet. Anything else is a folder of record files.
bool names_database(const std::string& path);

}  // namespace kv::app

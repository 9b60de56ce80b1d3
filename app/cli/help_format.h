#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace kv::app {

// An option's value as --help shows it, from CLI11's type name and its checks: the check's
// own name where it names the value ("TEXT:HOST:PORT" is HOST:PORT), a range as its bounds
// ("INT:INT in [0 - 65535]" is 0..65535), CLI11's TEXT, INT or FLOAT only where nothing says more.
std::string readable_value_name(const std::string& type_name);

// The formatter of kvhost's --help: readable value names.
std::shared_ptr<CLI::Formatter> readable_help();

}  // namespace kv::app

#pragma once

#include <string>

namespace kv::app {

// The local time now, as the per-cycle lines and the watch screen show it: "2026-12-18 16:40:01".
std::string clock_text();

}  // namespace kv::app

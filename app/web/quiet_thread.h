#pragma once

#include <functional>
#include <thread>

namespace kv::app {

// A thread of the web's own that leaves SIGINT, SIGTERM and SIGHUP to the program's threads, whose
// waits they end; named `name` (at most 15 characters) for top and the benchmark.
std::thread quiet_thread(const char* name, std::function<void()> work);

}  // namespace kv::app

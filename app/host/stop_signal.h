#pragma once

#include <chrono>

namespace kv::app {

// SIGINT and SIGTERM ask kvhost to stop: the loops look at stop_requested() between two
// exchanges, and waits end early. The simulator watches stop_fd(), which becomes readable.
void install_stop_handlers();
bool stop_requested();
int stop_fd();

// Waits `duration`, or until a stop is asked for: false then.
bool wait_unless_stopped(std::chrono::milliseconds duration);

}  // namespace kv::app

#pragma once

#include <chrono>

namespace kv::app {

// SIGINT, SIGTERM and SIGHUP ask kvhost to stop: the loops look at stop_requested() between
// two exchanges, and waits end early. The simulator watches stop_fd(), which becomes readable.
void install_stop_handlers();
bool stop_requested();
int stop_fd();

// Waits `duration`, or until a stop is asked for: false then.
bool wait_unless_stopped(std::chrono::milliseconds duration);

// The time from a stop signal to the end of the process: kvhost is gone within about a second
// of the signal, whatever its outputs' peers do.
inline constexpr std::chrono::milliseconds kStopTime{1000};
// What the outputs get of it for their last words (the last messages, the lines not yet
// written); the rest is for the stores and the threads to end.
inline constexpr std::chrono::milliseconds kOutputsStopTime{700};

// A run that ended by itself (--cycles) gives its outputs longer to deliver what is due, such
// as the Home Assistant discovery configs of a run of one round; nobody waits for its end.
inline constexpr std::chrono::milliseconds kOutputsEndTime{5000};

// When the outputs must be done: kOutputsStopTime after the first stop signal, or
// kOutputsEndTime after now when none came. One deadline for the whole process.
std::chrono::steady_clock::time_point outputs_deadline();

}  // namespace kv::app

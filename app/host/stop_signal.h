#pragma once

#include <chrono>

namespace kv::app {

// What SIGHUP asks of a subcommand: to stop, as SIGINT and SIGTERM do (its terminal has
// closed), or, for a poller, to read its settings again, as daemons do.
enum class Hangup { stops, reloads };

// SIGINT and SIGTERM (and SIGHUP when it stops) ask kvhost to stop: the loops look at
// stop_requested() between two exchanges, and waits end early. The simulator watches
// stop_fd(), which becomes readable.
void install_stop_handlers(Hangup hangup = Hangup::stops);
bool stop_requested();
int stop_fd();

// Under Hangup::reloads, SIGHUP only asks for a reload: it is taken between two rounds, on the
// poller's thread. reload_fd() becomes readable when one is asked for, to end a wait.
int reload_fd();
// Whether a reload has been asked for since the last time, taking the request: a SIGHUP that
// comes from now on asks again.
bool take_reload();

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
// When the outputs that a reload replaces must be done: kOutputsStopTime after now, and never
// after the stop's deadline, so that a stop meanwhile still ends within it.
std::chrono::steady_clock::time_point replaced_outputs_deadline();

}  // namespace kv::app

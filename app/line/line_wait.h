#pragma once

namespace kv::app {

enum class Wait {
  input,    // the line has something to read
  quiet,    // nothing came within the time
  stopped,  // a stop was asked for
};

// Waits up to `ms` for input on `fd`; a readable `stop_fd` (when not -1) ends the wait at once.
Wait wait_for_input(int fd, int stop_fd, int ms);
// The same for room to write on `fd` (a connect that completes): `input` when there is.
Wait wait_for_output(int fd, int stop_fd, int ms);

}  // namespace kv::app

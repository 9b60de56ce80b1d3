#pragma once

#include <string>
#include <vector>

namespace kv::app {

struct ChildOutcome {
  int spawn_error = 0;  // errno of a child that could not be started (ENOENT: not installed)
  int status = -1;      // its exit status; 128 + N after signal N
};

// Runs `argv` (the program looked up in PATH, no shell between) with `input` on its standard
// input and its standard output going to `output_fd`; it shares our standard error.
ChildOutcome run_child(const std::vector<std::string>& argv, const std::string& input,
                       int output_fd);

}  // namespace kv::app

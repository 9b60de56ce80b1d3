#pragma once

#include <string>
#include <vector>

namespace kv::app {

struct ChildOutcome {
  int spawn_error = 0;  // errno of a child that could not be started
  int status = -1;      // its exit status; 128 + N after signal N
};

// The program `name` as found in PATH (an executable file), or empty.
std::string find_program(const std::string& name);

// Runs `argv` (argv[0] a path, no shell between) with `input` on its standard
// input and its standard output going to `output_fd`; it shares our standard error.
ChildOutcome run_child(const std::vector<std::string>& argv, const std::string& input,
                       int output_fd);

}  // namespace kv::app

#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kv::app {

struct ChildOutcome {
  int spawn_error = 0;  // errno of a child that could not be started
  int status = -1;      // its exit status; 128 + N after signal N
  std::string out;      // its standard output and error, as far as they were kept
  std::string err;
  bool out_cut = false;  // standard output was longer than allowed, and cut
};

// The program `name` as found in PATH (an executable file), or empty.
std::string find_program(const std::string& name);

// Runs `argv` (argv[0] a path, no shell between) with `input` on its standard input; its
// standard output and error are kept, at most `most_output` bytes of the output (the rest is
// read and dropped) and 64 KiB of the errors.
ChildOutcome run_child(const std::vector<std::string>& argv, const std::string& input,
                       std::size_t most_output);

}  // namespace kv::app

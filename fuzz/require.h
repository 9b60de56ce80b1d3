#pragma once

#include <cstdio>
#include <cstdlib>

namespace kv::fuzz {

// Stops the run with a message: libFuzzer reports the input that led here.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace kv::fuzz

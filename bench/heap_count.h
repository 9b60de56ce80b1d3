#pragma once

#include <cstddef>

namespace kv::bench::heap {

// What the heap did while counting was on. The benchmark program replaces malloc, free,
// calloc, realloc and the global operator new and delete, so that both the C++ allocations and
// jsoncpp's string storage (which it takes with malloc) are seen.
struct Counts {
  long allocations = 0;
  long releases = 0;
  std::size_t requested_bytes = 0;  // what the callers asked for
  long long live_bytes = 0;         // usable bytes taken minus usable bytes given back
  long long live_blocks = 0;

  // The heap those live blocks occupy, with the allocator's header of each block.
  long long held_bytes() const;
};

Counts operator-(const Counts& after, const Counts& before);

// Counting is off by default, so that the timed loops pay one predictable branch only.
void start_counting();
void stop_counting();
Counts now();

// Counts the heap work of `work()`.
template <class Work>
Counts count(Work&& work) {
  const Counts before = now();
  start_counting();
  work();
  stop_counting();
  return now() - before;
}

}  // namespace kv::bench::heap

#include "tests/soak/heap_usage.h"

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#include "tests/support/sanitizer.h"

#ifdef KV_ASAN
// The sanitizer runtime's count of live heap bytes (declared here: g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kv::test {

std::size_t heap_in_use() {
#ifdef KV_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

std::size_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace kv::test

#pragma once

#include <cstddef>

namespace kv::test {

// Bytes of heap in use by live allocations (the sanitizer's count under AddressSanitizer, the
// C library's otherwise): unlike the resident size, it does not move with freed memory that
// the allocator keeps.
std::size_t heap_in_use();

// The process's resident size in bytes.
std::size_t resident_bytes();

}  // namespace kv::test

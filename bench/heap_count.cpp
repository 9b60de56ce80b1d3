/*
 * Puts counting wrappers in front of glibc's allocator by defining malloc, free and the global
 * operator new and delete in this program. A new block is reported after the `__libc_` function
 * has returned it, a release before the block goes. The totals are one shared set that moves only
 * while counting is on. Switching does not reset them, so a caller takes a snapshot before and
 * after and subtracts.
 */
#include "bench/heap_count.h"

#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <new>

// glibc's own allocator, under the names it exports for replacements like this one.
extern "C" {
// Calling plain malloc from the wrappers would land in the replacement below and recurse without
// end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace kv::bench::heap {
namespace {

bool counting = false;
Counts counts;

// A failed allocation arrives as null and changes nothing. live_bytes grows by the usable size,
// which can exceed the requested size because glibc rounds up.
void taken(void* block, std::size_t size) {
  if (!counting || block == nullptr) return;
  ++counts.allocations;
  counts.requested_bytes += size;
  counts.live_bytes += static_cast<long long>(malloc_usable_size(block));
  ++counts.live_blocks;
}

// A block taken before counting began is subtracted too, so the live totals can go below zero.
void given_back(void* block) {
  if (!counting || block == nullptr) return;
  ++counts.releases;
  counts.live_bytes -= static_cast<long long>(malloc_usable_size(block));
  --counts.live_blocks;
}

void* take(std::size_t size) {
  void* block = __libc_malloc(size);
  taken(block, size);
  return block;
}

void* take_aligned(std::size_t size, std::size_t alignment) {
  void* block = __libc_memalign(alignment, size);
  taken(block, size);
  return block;
}

void give_back(void* block) {
  // The usable size has to be read while the block is still allocated.
  given_back(block);
  __libc_free(block);
}

void* take_or_throw(std::size_t size) {
  // operator new must return a non-null pointer even for size 0, so 1 byte is requested, and
  // counted as 1.
  void* block = take(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* take_aligned_or_throw(std::size_t size, std::size_t alignment) {
  void* block = take_aligned(size == 0 ? 1 : size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

long long Counts::held_bytes() const {
  // With an 8-byte size_t, two live blocks of 24 usable bytes give 48 + 2 * 8 = 64.
  return live_bytes + live_blocks * static_cast<long long>(sizeof(std::size_t));
}

Counts operator-(const Counts& after, const Counts& before) {
  Counts delta;
  delta.allocations = after.allocations - before.allocations;
  delta.releases = after.releases - before.releases;
  delta.requested_bytes = after.requested_bytes - before.requested_bytes;
  delta.live_bytes = after.live_bytes - before.live_bytes;
  delta.live_blocks = after.live_blocks - before.live_blocks;
  return delta;
}

void start_counting() {
  counting = true;
}

void stop_counting() {
  counting = false;
}

Counts now() {
  return counts;
}

}  // namespace kv::bench::heap

using kv::bench::heap::give_back;
using kv::bench::heap::take;
using kv::bench::heap::take_aligned;
using kv::bench::heap::take_aligned_or_throw;
using kv::bench::heap::take_or_throw;

extern "C" {

void* malloc(std::size_t size) {
  return take(size);
}

void free(void* block) {
  give_back(block);
}

void* calloc(std::size_t count, std::size_t size) {
  void* block = __libc_calloc(count, size);
  // If count * size overflows, __libc_calloc returns null and the wrapped product is not added.
  kv::bench::heap::taken(block, count * size);
  return block;
}

void* realloc(void* block, std::size_t size) {
  if (block == nullptr) return take(size);
  if (size == 0) {
    give_back(block);
    return nullptr;
  }
  // A resize counts as one release and one allocation. The old size is read first, since
  // __libc_realloc may free the old block.
  kv::bench::heap::given_back(block);
  void* moved = __libc_realloc(block, size);
  // On failure the old block still belongs to the caller, so it is counted back in and the live
  // totals end where they began.
  kv::bench::heap::taken(moved != nullptr ? moved : block, size);
  return moved;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return take_aligned(size, alignment);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return take_aligned(size, alignment);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  void* taken_block = take_aligned(size, alignment);
  // The error is the return value, and `*block` stays untouched.
  if (taken_block == nullptr) return ENOMEM;
  *block = taken_block;
  return 0;
}

}  // extern "C"

void* operator new(std::size_t size) {
  return take_or_throw(size);
}
void* operator new[](std::size_t size) {
  return take_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return take(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return take(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return take_aligned_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return take_aligned_or_throw(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept {
  give_back(block);
}
void operator delete[](void* block) noexcept {
  give_back(block);
}
// The size is ignored here, as is the alignment below: glibc's free needs only the pointer, even
// for aligned blocks.
void operator delete(void* block, std::size_t) noexcept {
  give_back(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  give_back(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  give_back(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  give_back(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  give_back(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  give_back(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  give_back(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  give_back(block);
}

/*
 * Hands commands from the threads that submit them to the one that takes them, oldest first.
 * submit() and take() change the deque, the atomic count and the eventfd under one mutex, which
 * keeps the three in step. waiting() reads the count without that lock, and descriptor() lends
 * poll() the eventfd to sleep on.
 */
#include "app/host/command_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kv::app {
namespace {

// An eventfd's count: up by one, or back to zero.
void raise_count(int fd) {
  const std::uint64_t one = 1;
  if (fd >= 0 && ::write(fd, &one, sizeof one) < 0) return;  // it can only be saturated
}

void clear_count(int fd) {
  std::uint64_t count = 0;
  if (fd >= 0 && ::read(fd, &count, sizeof count) < 0) return;  // nothing was counted
}

}  // namespace

CommandQueue::CommandQueue() : ready(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CommandQueue::~CommandQueue() {
  if (ready >= 0) ::close(ready);
}

bool CommandQueue::submit(const std::string& unit, const UnitCommand& command,
                          const std::string& origin, CommandDone done) {
  const std::lock_guard<std::mutex> lock(mutex);
  if (pending.size() >= kCapacity) return false;
  pending.push_back({unit, command, origin, std::move(done)});
  count.store(pending.size(), std::memory_order_release);
  raise_count(ready);
  return true;
}

std::optional<CommandQueue::Pending> CommandQueue::take() {
  const std::lock_guard<std::mutex> lock(mutex);
  if (pending.empty()) return std::nullopt;
  Pending next = std::move(pending.front());
  pending.pop_front();
  count.store(pending.size(), std::memory_order_release);
  // One read resets the whole eventfd count, so it has to wait for the last command: after three
  // submits, the first two takes leave the descriptor readable.
  if (pending.empty()) clear_count(ready);
  return next;
}

}  // namespace kv::app

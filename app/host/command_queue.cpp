#include "app/host/command_queue.h"

namespace kv::app {

bool CommandQueue::submit(const std::string& unit, const UnitCommand& command,
                          const std::string& origin, CommandDone done) {
  const std::lock_guard<std::mutex> lock(mutex);
  if (pending.size() >= kCapacity) return false;
  pending.push_back({unit, command, origin, std::move(done)});
  count.store(pending.size(), std::memory_order_release);
  return true;
}

std::optional<CommandQueue::Pending> CommandQueue::take() {
  const std::lock_guard<std::mutex> lock(mutex);
  if (pending.empty()) return std::nullopt;
  Pending next = std::move(pending.front());
  pending.pop_front();
  count.store(pending.size(), std::memory_order_release);
  return next;
}

}  // namespace kv::app

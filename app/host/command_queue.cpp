#include "app/host/command_queue.h"

namespace kv::app {

bool CommandQueue::request(const std::string& unit, ActionRequest action,
                           std::function<void(const std::string& outcome)> done) {
  const std::lock_guard<std::mutex> lock(mutex);
  if (pending.size() >= kCapacity) return false;
  pending.push_back({unit, action, std::move(done)});
  return true;
}

std::optional<CommandQueue::Pending> CommandQueue::take() {
  const std::lock_guard<std::mutex> lock(mutex);
  if (pending.empty()) return std::nullopt;
  Pending next = std::move(pending.front());
  pending.pop_front();
  return next;
}

}  // namespace kv::app

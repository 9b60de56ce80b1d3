#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/sinks/command_requests.h"

namespace kv::app {

// Commands asked for from another thread, performed by the poller between its cycles. It holds
// a few at most: a flood of requests is refused rather than queued.
class CommandQueue : public CommandRequests {
 public:
  struct Pending {
    std::string unit;
    ActionRequest action;
    std::function<void(const std::string& outcome)> done;
  };

  static constexpr std::size_t kCapacity = 8;

  bool request(const std::string& unit, ActionRequest action,
               std::function<void(const std::string& outcome)> done) override;
  // The oldest pending command, taken off the queue.
  std::optional<Pending> take();

 private:
  std::mutex mutex;
  std::deque<Pending> pending;
};

}  // namespace kv::app

#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/sinks/command_requests.h"

namespace kv::app {

// The DeviceIoControl code and input of an action, as `kvhost command` sends it.
struct ActionCommand {
  int code;
  std::vector<unsigned char> input;  // 16-bit values, low byte first
};
ActionCommand command_of(ActionRequest request);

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

  // `origin` names where the commands come from in the poller's lines ("MQTT").
  explicit CommandQueue(std::string origin) : from(std::move(origin)) {}
  const std::string& origin() const { return from; }

  bool request(const std::string& unit, ActionRequest action,
               std::function<void(const std::string& outcome)> done) override;
  // The oldest pending command, taken off the queue.
  std::optional<Pending> take();

 private:
  const std::string from;
  std::mutex mutex;
  std::deque<Pending> pending;
};

}  // namespace kv::app

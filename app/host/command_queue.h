#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/unit_command.h"

namespace kv::app {

// Commands that other threads hand to the poller (MQTT, the web page): the poller takes them
// between two exchanges and performs them as it performs every command. It holds a few at
// most: a flood is refused rather than queued.
class CommandQueue : public CommandEntry {
 public:
  CommandQueue();
  ~CommandQueue() override;
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  struct Pending {
    std::string unit;
    UnitCommand command;
    std::string origin;
    CommandDone done;
  };

  static constexpr std::size_t kCapacity = 8;

  bool submit(const std::string& unit, const UnitCommand& command, const std::string& origin,
              CommandDone done) override;
  // Whether a command waits: cheap enough to ask before every exchange.
  bool waiting() const { return count.load(std::memory_order_acquire) > 0; }
  // Readable while a command waits, to wait for one with poll(); -1 when there is none.
  int descriptor() const { return ready; }
  // The oldest waiting command, taken off the queue.
  std::optional<Pending> take();

 private:
  std::mutex mutex;
  std::deque<Pending> pending;
  std::atomic<std::size_t> count{0};
  int ready = -1;  // an eventfd, non-zero while a command waits
};

}  // namespace kv::app

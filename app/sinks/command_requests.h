#pragma once

#include <functional>
#include <string>

namespace kv::app {

// The unit commands that can come from outside kvhost (an MQTT "set" message).
enum class UnitAction { on, off, temperature, humidity };

struct ActionRequest {
  UnitAction action;
  int value;  // the setting in whole units; 0 for on and off
};

// Where a sink that takes commands from outside leaves them: the poller performs each between
// its cycles, as `kvhost command` does, and reports the outcome word ("confirmed", "not
// confirmed", "rejected", "no answer") through `done`, from the poller's thread.
class CommandRequests {
 public:
  virtual ~CommandRequests() = default;
  // False when the request cannot be queued (the queue is full); `done` is then not called.
  virtual bool request(const std::string& unit, ActionRequest action,
                       std::function<void(const std::string& outcome)> done) = 0;
};

}  // namespace kv::app

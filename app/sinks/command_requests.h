#pragma once

#include <functional>
#include <string>

namespace kv::app {

// The unit commands that can come from outside kvhost (an MQTT "set" message, the web page).
// temperature and humidity take whole units (codes 106 and 110); their tenths forms go by the
// setting's signal id (code 310), e.g. 235 for 23.5.
enum class UnitAction { on, off, temperature, humidity, temperature_tenths, humidity_tenths };

struct ActionRequest {
  UnitAction action;
  int value;  // the setting in whole units, or in tenths; 0 for on and off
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

#include "app/host/command_queue.h"

#include <string>

#include "app/host/io_codes.h"

namespace kv::app {
namespace {

// {"signal_id": ID, "SetValue": "23.5"}: a setting in tenths by its signal id.
ActionCommand tenths_by_signal(const char* signal, int tenths) {
  const std::string text = "{\"signal_id\":\"" + std::string(signal) + "\",\"SetValue\":\"" +
                           std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "\"}";
  return {kSignalSetValue, {text.begin(), text.end()}};
}

}  // namespace

ActionCommand command_of(ActionRequest request) {
  const std::vector<unsigned char> word{static_cast<unsigned char>(request.value & 0xFF),
                                        static_cast<unsigned char>((request.value >> 8) & 0xFF)};
  switch (request.action) {
    case UnitAction::on:
      return {kUnitOn, {}};
    case UnitAction::off:
      return {kUnitOff, {}};
    case UnitAction::temperature:
      return {kTemperatureSetting, word};
    case UnitAction::humidity:
      return {kHumiditySetting, word};
    case UnitAction::temperature_tenths:
      return tenths_by_signal("6016A2101001", request.value);
    case UnitAction::humidity_tenths:
      return tenths_by_signal("150800340010", request.value);
  }
  return {kUnitOff, {}};
}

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

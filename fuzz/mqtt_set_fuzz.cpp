// The MQTT "set" payload parser with any bytes: it never throws, gives a command or a reason,
// never both, and only the four commands it takes, with set points a register can hold. A
// command written back as a message reads as the same command.
#include <cstddef>
#include <string>
#include <string_view>

#include "app/base/unit_command.h"
#include "app/sinks/mqtt_set_message.h"
#include "fuzz/require.h"

namespace {

using kv::app::UnitAction;
using kv::fuzz::require;

// The message a person would write for `command`.
std::string message_of(const kv::app::UnitCommand& command) {
  const std::string action = kv::app::action_name(command.action);
  if (command.action == UnitAction::on || command.action == UnitAction::off) {
    return "{\"action\":\"" + action + "\"}";
  }
  return "{\"action\":\"" + action + "\",\"value\":" + kv::app::tenths_text(command.tenths) + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const kv::app::SetPointLimits widest;
  const kv::app::SetMessage set = kv::app::parse_set_message(payload, widest);
  require(set.command.has_value() != !set.refusal.empty(), "a command or a reason, never both");
  if (!set.command) return 0;
  require(size <= kv::app::kMaxSetMessage, "no command from an oversized message");
  const kv::app::UnitCommand& command = *set.command;
  switch (command.action) {
    case UnitAction::on:
    case UnitAction::off:
      require(command.tenths == 0, "a switch carries no value");
      break;
    case UnitAction::temperature:
      require(command.tenths >= 0 && command.tenths <= 65535, "a set point fits a register");
      break;
    case UnitAction::humidity:
      require(command.tenths >= 0 && command.tenths <= 1000, "a humidity is 0 to 100 %");
      break;
    default:
      require(false, "only on, off, temperature and humidity come over MQTT");
  }
  const kv::app::SetMessage again = kv::app::parse_set_message(message_of(command), widest);
  require(again.command && *again.command == command, "the command written back reads the same");
  return 0;
}

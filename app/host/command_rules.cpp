/*
 * Copies the given limits and one entry per kSignals row, flagging rows whose code is
 * kSignalSetValue.
 */
#include "app/host/command_rules.h"

#include "app/host/unit_commands.h"

namespace kv::app {

CommandRules unit_command_rules(const SetPointLimits& limits) {
  CommandRules rules{limits, {}};
  for (const SignalRow& signal : kSignals) {
    rules.signals.push_back(
        {signal.id, signal.code == kSignalSetValue, signal.acts_as, signal.what});
  }
  return rules;
}

}  // namespace kv::app

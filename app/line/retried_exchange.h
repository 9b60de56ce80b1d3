#pragma once

#include <functional>
#include <optional>

#include "app/line/modbus_line.h"

namespace kv::app {

// One request straight on the line: after a timeout, a bad CRC, a bad answer or a line out of
// step it is tried again up to `retries` times, the line settled before each retry, unless
// `stopping` says a stop was asked for. An exception is the unit's answer and is never
// retried. `attempts` says how many were made.
// `mid_sequence`: answers to the earlier requests of a sequence (a cycle) were taken; a line
// out of step (on RTU framing, a bad answer too) then fails the exchange at once, since the
// answers taken may be out of step as well.
std::optional<LineError> retried_exchange(ModbusLine& line, const PendingRequest& request,
                                          AnswerData& answer, int retries, int& attempts,
                                          const std::function<bool()>& stopping = {},
                                          bool mid_sequence = false);

}  // namespace kv::app

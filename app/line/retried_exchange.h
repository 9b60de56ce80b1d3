#pragma once

#include <functional>
#include <optional>

#include "app/line/modbus_line.h"

namespace kv::app {

// One request straight on the line: after a timeout, a bad CRC or a bad answer it is tried
// again up to `retries` times, the line settled after each failure, unless `stopping` says a
// stop was asked for. An exception is the unit's answer and is never retried. `attempts` says
// how many were made.
std::optional<LineError> retried_exchange(ModbusLine& line, const PendingRequest& request,
                                          AnswerData& answer, int retries, int& attempts,
                                          const std::function<bool()>& stopping = {});

}  // namespace kv::app

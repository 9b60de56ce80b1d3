#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/base/log.h"
#include "app/line/line_observer.h"
#include "app/line/modbus_line.h"
#include "app/settings/settings.h"

namespace kv::app {

// What the settings ask to see of the line on standard error: every frame (--trace), or the
// failed attempts (--verbose). Stays attached while it lives.
class LineReporting {
 public:
  LineReporting(const Settings& settings, ModbusLine& line, const Log& log = {});
  ~LineReporting();
  LineReporting(const LineReporting&) = delete;
  LineReporting& operator=(const LineReporting&) = delete;

 private:
  ModbusLine& watched;
  std::unique_ptr<FrameTracer> tracer;
};

// What became of one exchange, as the commissioning commands show it: "answered",
// "exception 2 (illegal data address)", "no answer (no complete answer within 100 ms)",
// "answer with a bad CRC", ...
std::string outcome_of(const std::optional<LineError>& error);

// The exit status of an exchange that failed for good: an exception is the unit's refusal
// (kRejectedStatus); anything else left it without a usable answer (kNoAnswerStatus).
int failed_exchange_status(const LineError& error);

}  // namespace kv::app

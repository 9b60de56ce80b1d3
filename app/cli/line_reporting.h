#pragma once

#include <memory>
#include <string>

#include "app/cli/settings.h"
#include "app/line/line_observer.h"
#include "app/line/modbus_line.h"

namespace kv::app {

// What the settings ask to see of the line on standard error: every frame (--trace), or the
// failed attempts (--verbose). Stays attached while it lives.
class LineReporting {
 public:
  LineReporting(const Settings& settings, ModbusLine& line);
  ~LineReporting();
  LineReporting(const LineReporting&) = delete;
  LineReporting& operator=(const LineReporting&) = delete;

 private:
  ModbusLine& watched;
  std::unique_ptr<FrameTracer> tracer;
};

// The local time as the per-cycle lines start: "2026-12-18 16:40:01".
std::string local_time_text();

}  // namespace kv::app

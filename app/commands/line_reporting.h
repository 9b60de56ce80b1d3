#pragma once

#include <memory>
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

}  // namespace kv::app

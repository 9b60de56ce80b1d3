#include "app/commands/line_reporting.h"

#include <ctime>
#include <iostream>

namespace kv::app {

LineReporting::LineReporting(const Settings& settings, ModbusLine& line) : watched(line) {
  if (settings.trace || settings.verbose) {
    tracer = std::make_unique<FrameTracer>(std::cerr, !settings.trace);
    line.observe(tracer.get());
  }
}

LineReporting::~LineReporting() {
  if (tracer) watched.observe(nullptr);
}

}  // namespace kv::app

/*
 * Attaches a frame tracer to a Modbus line while the reporting object lives, and formats the local
 * time.
 */
#include "app/cli/line_reporting.h"

#include <ctime>
#include <iostream>

namespace kv::app {

LineReporting::LineReporting(const Settings& settings, ModbusLine& line) : watched(line) {
  if (settings.trace || settings.verbose) {
    // With both flags set --trace wins, as the second argument is then false.
    tracer = std::make_unique<FrameTracer>(std::cerr, !settings.trace);
    line.observe(tracer.get());
  }
}

LineReporting::~LineReporting() {
  // Detaches before the tracer is freed.
  if (tracer) watched.observe(nullptr);
}

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace kv::app

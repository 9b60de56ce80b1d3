/*
 * Attaches a FrameTracer to the line when trace or verbose is set and detaches it on destruction,
 * so the line must outlive this object.
 */
#include "app/commands/line_reporting.h"

namespace kv::app {

LineReporting::LineReporting(const Settings& settings, ModbusLine& line, const Log& log)
    : watched(line) {
  if (settings.trace || settings.verbose) {
    tracer = std::make_unique<FrameTracer>(log.writer(), !settings.trace);
    line.observe(tracer.get());
  }
}

LineReporting::~LineReporting() {
  if (tracer) watched.observe(nullptr);
}

}  // namespace kv::app

/*
 * Attaches a frame tracer to the line when the settings ask for one, and turns a line error into
 * the text and exit status to report.
 */
#include "app/commands/line_reporting.h"

#include "app/base/exit_status.h"

namespace kv::app {

LineReporting::LineReporting(const Settings& settings, ModbusLine& line, const Log& log)
    : watched(line) {
  if (settings.trace || settings.verbose) {
    tracer = std::make_unique<FrameTracer>(log.writer(), !settings.trace);
    line.observe(tracer.get());
  }
}

LineReporting::~LineReporting() {
  // The line was given a raw pointer, so it must let go before the member frees the tracer.
  if (tracer) watched.observe(nullptr);
}

std::string outcome_of(const std::optional<LineError>& error) {
  if (!error) return "answered";
  if (error->fault == LineFault::timeout) return "no answer (" + error->text + ")";
  static const std::string answered_with = "answered with ";
  // "answered with exception 2" is shortened to "exception 2".
  if (error->text.compare(0, answered_with.size(), answered_with) == 0) {
    return error->text.substr(answered_with.size());
  }
  return error->text;
}

int failed_exchange_status(const LineError& error) {
  return error.fault == LineFault::exception ? kRejectedStatus : kNoAnswerStatus;
}

}  // namespace kv::app

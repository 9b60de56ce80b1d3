// What the line tells about its exchanges: the counts of LineStatistics and the frames for
// the observer.
#include <modbus/modbus.h>

#include "app/line/frames.h"
#include "app/line/modbus_line.h"

namespace kv::app {
namespace {

std::uint64_t* fault_counter(LineStatistics& counts, LineFault fault) {
  switch (fault) {
    case LineFault::timeout:
      return &counts.timeouts;
    case LineFault::bad_crc:
      return &counts.crc_errors;
    case LineFault::exception:
      return &counts.exceptions;
    case LineFault::bad_answer:
      return &counts.bad_answers;
    case LineFault::serial:
      return &counts.line_errors;
    case LineFault::refused:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

void ModbusLine::set_slave(int slave) {
  line.slave = slave;
  if (ctx != nullptr) modbus_set_slave(ctx, slave);
}

void ModbusLine::account(const PendingRequest& request, const AnswerData& answer,
                         const std::optional<LineError>& error, int attempt) {
  if (error && error->fault == LineFault::refused) return;  // the line was not touched
  if (attempt <= 1) ++counts.exchanges;
  if (attempt == 2) ++counts.retried;
  ++counts.attempts;
  if (error) {
    if (std::uint64_t* counter = fault_counter(counts, error->fault)) ++*counter;
  }
  if (observer == nullptr) return;

  const bool sent = !error || error->fault != LineFault::serial;
  if (sent) {
    const std::string what =
        describe(request) + (attempt > 1 ? " (retry " + std::to_string(attempt - 1) + ")" : "");
    observer->frame({FrameDirection::sent, request_frame(line.slave, request), what});
  }
  std::vector<std::uint8_t> received;
  std::string what = "answer";
  if (!error) {
    received = answer_frame(line.slave, request, answer);
  } else if (error->fault == LineFault::exception) {
    received = exception_frame(line.slave, request, error->exception_code);
    what = error->text;
  } else {
    what = error->text;
  }
  observer->frame({FrameDirection::received, received, what});
}

void ModbusLine::report_discarded(const std::uint8_t* bytes, std::size_t length) {
  if (observer == nullptr) return;
  static const std::string what = "discarded while settling";
  observer->frame(
      {FrameDirection::discarded, std::vector<std::uint8_t>(bytes, bytes + length), what});
}

}  // namespace kv::app

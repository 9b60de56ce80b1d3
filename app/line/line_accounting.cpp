// What the line tells about its exchanges: the counts of LineStatistics and the frames for
// the observer.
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
    case LineFault::out_of_step:
      return &counts.out_of_step;
    case LineFault::refused:
    case LineFault::interrupted:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

void ModbusLine::account(const PendingRequest& request, const std::optional<LineError>& error,
                         int attempt_number) {
  if (sent_frame.empty()) {  // refused, stopped or the port gone: nothing went out
    if (error && error->fault == LineFault::serial) ++counts.line_errors;
    return;
  }
  if (attempt_number <= 1) ++counts.exchanges;
  if (attempt_number == 2) ++counts.retried;
  ++counts.attempts;
  if (error) {
    if (std::uint64_t* counter = fault_counter(counts, error->fault)) ++*counter;
  }
  if (observer == nullptr) return;

  const std::string what =
      describe(request) +
      (attempt_number > 1 ? " (retry " + std::to_string(attempt_number - 1) + ")" : "");
  observer->frame({FrameDirection::sent, sent_frame, what, sent_at});
  // What came, whole or not (a bad CRC, a frame cut off); nothing, with the reason.
  static const std::string answered = "answer";
  const auto came = received_at == std::chrono::system_clock::time_point{}
                        ? std::chrono::system_clock::now()
                        : received_at;
  observer->frame({FrameDirection::received, received_frame, error ? error->text : answered, came});
}

void ModbusLine::report_discarded(const std::uint8_t* bytes, std::size_t length,
                                  const std::string& why) {
  if (observer == nullptr) return;
  observer->frame({FrameDirection::discarded, std::vector<std::uint8_t>(bytes, bytes + length), why,
                   std::chrono::system_clock::now()});
}

}  // namespace kv::app

#include "app/line/retried_exchange.h"

namespace kv::app {

std::optional<LineError> retried_exchange(ModbusLine& line, const PendingRequest& request,
                                          AnswerData& answer, int retries, int& attempts,
                                          const std::function<bool()>& stopping) {
  for (attempts = 1;; ++attempts) {
    std::optional<LineError> error = line.exchange(request, answer, attempts);
    if (!error) return std::nullopt;
    switch (error->fault) {
      case LineFault::timeout:
      case LineFault::bad_crc:
      case LineFault::bad_answer:
        break;
      case LineFault::exception:    // the unit's answer: asked again, it answers the same
      case LineFault::serial:       // reopened before the next exchange, not retried at once
      case LineFault::refused:      // would be refused again
      case LineFault::out_of_step:  // the line is settled; nothing of this exchange is kept
      case LineFault::interrupted:
        return error;
    }
    line.settle(error->fault);
    if (attempts > retries || (stopping && stopping())) return error;
  }
}

}  // namespace kv::app

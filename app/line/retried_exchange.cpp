#include "app/line/retried_exchange.h"

namespace kv::app {

std::optional<LineError> retried_exchange(ModbusLine& line, const PendingRequest& request,
                                          AnswerData& answer, int retries, int& attempts,
                                          const std::function<bool()>& stopping,
                                          bool mid_sequence) {
  for (attempts = 1;; ++attempts) {
    std::optional<LineError> error = line.exchange(request, answer, attempts);
    if (!error) return std::nullopt;
    switch (error->fault) {
      case LineFault::bad_answer:
      case LineFault::out_of_step:
        // On RTU framing another slave's or function's answer, one of another length or a frame
        // right behind the answer says the line is out of step: the answers taken before it
        // may be too. Before any was taken, the line is settled and the request tried again.
        if (mid_sequence &&
            (error->fault == LineFault::out_of_step || !line.matches_transactions())) {
          return error;
        }
        break;
      case LineFault::timeout:
      case LineFault::bad_crc:
        break;
      case LineFault::exception:  // the unit's answer: asked again, it answers the same
      case LineFault::serial:     // reopened before the next exchange, not retried at once
      case LineFault::refused:    // would be refused again
      case LineFault::interrupted:
        return error;
    }
    if (attempts > retries || (stopping && stopping())) return error;
    line.settle(error->fault);
  }
}

}  // namespace kv::app

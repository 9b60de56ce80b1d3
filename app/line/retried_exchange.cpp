#include "app/line/retried_exchange.h"

namespace kv::app {

std::optional<LineError> retried_exchange(ModbusLine& line, const PendingRequest& request,
                                          AnswerData& answer, int retries, int& attempts) {
  for (attempts = 1;; ++attempts) {
    std::optional<LineError> error = line.exchange(request, answer, attempts);
    if (!error) return std::nullopt;
    if (error->fault == LineFault::serial || error->fault == LineFault::refused) return error;
    line.settle(error->fault);
    if (attempts > retries) return error;
  }
}

}  // namespace kv::app

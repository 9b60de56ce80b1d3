#pragma once

namespace kv::app {

// kvhost's exit statuses, the same for every command.
enum ExitStatus : int {
  kSuccess = 0,             // confirmed; every cycle, block or value asked for came
  kNotConfirmedStatus = 1,  // the unit answered another value; a cycle or block failed
  kUsageStatus = 2,         // a usage or setup error: one line names it
  kNoAnswerStatus = 3,      // no usable answer after the retries
  kRejectedStatus = 4,      // the device refused the command, or the unit a request with an
                            // exception (an answer, never retried)
};

}  // namespace kv::app

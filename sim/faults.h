#pragma once

#include <cstdint>

#include "sim/responder.h"

namespace kv::sim {

enum class Fault {
  none,
  drop,         // no answer at all
  corrupt,      // the answer with a bad CRC
  exception,    // an exception answer with FaultOptions::exception_code
  wrong_slave,  // the answer, from another slave address
  short_frame,  // the first half of the answer, then silence
  wrong_echo,   // writes only: refused, echoing another value
};

// What the simulator does wrong, and to which requests. Each share is the probability that an
// eligible request gets that fault; the shares add up to at most 1. A request is eligible when
// it names `address` (any request when `address` is -1), goes to `slave` (any slave when -1)
// and fewer than `limit` faults have been injected (no bound when -1). `delay_ms` delays
// every answer to an eligible request.
struct FaultOptions {
  double drop = 0;
  double corrupt = 0;
  double exception = 0;
  double wrong_slave = 0;
  double short_frame = 0;
  double wrong_echo = 0;
  int exception_code = 4;  // slave device failure
  int delay_ms = 0;
  int address = -1;
  int slave = -1;
  int limit = -1;
  std::uint64_t seed = 1;
};

struct FaultDecision {
  Fault fault = Fault::none;
  int delay_ms = 0;
};

// Decides each request's fault from the options and a seeded generator: the same seed and
// the same requests give the same faults on every platform.
class FaultPlan {
 public:
  explicit FaultPlan(const FaultOptions& options);

  FaultDecision decide(const RequestSpan& request, int slave);
  const FaultOptions& options() const { return settings; }

  // Why options cannot be used, or nullptr when they can.
  static const char* invalid_reason(const FaultOptions& options);

 private:
  double next_uniform();

  FaultOptions settings;
  std::uint64_t state;
  int injected = 0;
};

}  // namespace kv::sim

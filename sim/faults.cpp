/*
 * Picks a fault by laying the shares end to end from 0 to 1 and seeing where a seeded draw lands.
 * decide() filters by limit, slave and address, then draws once; invalid_reason() checks that the
 * shares fit. Generator state and injected count persist between calls, so results depend on
 * request order.
 */
#include "sim/faults.h"

namespace kv::sim {
namespace {

struct Share {
  Fault fault;
  double FaultOptions::*probability;
};

// Row order fixes which stretch of the interval a fault takes; reordering changes what a seed
// produces.
constexpr Share kShares[] = {
    {Fault::drop, &FaultOptions::drop},
    {Fault::corrupt, &FaultOptions::corrupt},
    {Fault::exception, &FaultOptions::exception},
    {Fault::wrong_slave, &FaultOptions::wrong_slave},
    {Fault::short_frame, &FaultOptions::short_frame},
    {Fault::wrong_echo, &FaultOptions::wrong_echo},
};

bool names_address(const RequestSpan& request, int address) {
  return address >= request.first && address < request.first + request.count;
}

}  // namespace

FaultPlan::FaultPlan(const FaultOptions& options) : settings(options), state(options.seed) {}

const char* FaultPlan::invalid_reason(const FaultOptions& options) {
  double total = 0;
  for (const Share& share : kShares) {
    const double p = options.*share.probability;
    // Negated so that NaN is rejected too.
    if (!(p >= 0 && p <= 1)) return "every fault share must lie between 0 and 1";
    total += p;
  }
  if (total > 1 + 1e-9) return "the fault shares add up to more than 1";
  if (options.exception_code < 1 || options.exception_code > 255) {
    return "the exception code must lie between 1 and 255";
  }
  if (options.delay_ms < 0) return "the delay must not be negative";
  return nullptr;
}

// splitmix64: small, and the same sequence on every platform.
double FaultPlan::next_uniform() {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 53 bits times 2^-53: at least 0 and below 1, so a share of 1 catches every draw.
  return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

FaultDecision FaultPlan::decide(const RequestSpan& request, int slave) {
  if (settings.address >= 0 && !names_address(request, settings.address)) return {};
  if (settings.slave >= 0 && slave != settings.slave) return {};
  if (settings.limit >= 0 && injected >= settings.limit) return {};

  FaultDecision decision;
  const double draw = next_uniform();
  double cumulative = 0;
  for (const Share& share : kShares) {
    cumulative += settings.*share.probability;
    // With drop 0.1 and corrupt 0.2, a draw of 0.25 passes 0.1 but is below 0.3: corrupt.
    if (draw < cumulative) {
      decision.fault = share.fault;
      break;
    }
  }
  // A read that drew wrong_echo is answered normally, not redrawn, but can still be delayed.
  if (decision.fault == Fault::wrong_echo && !request.is_write()) decision.fault = Fault::none;
  decision.delay_ms = decision.fault == Fault::drop ? 0 : settings.delay_ms;
  // A delay alone also counts towards the limit.
  if (decision.fault != Fault::none || decision.delay_ms > 0) ++injected;
  return decision;
}

}  // namespace kv::sim

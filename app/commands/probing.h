#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/host/host_session.h"

namespace kv::app {

// kvhost probe and scan: each block of the polling chain and what the unit answered to it.
struct ProbedBlock {
  int step;
  PendingRequest request;
  std::optional<LineError> error;  // none: answered
};
// Walks the device's chain from RefreshStatus, each block tried whatever became of the one
// before, at most `max_blocks`; `go_on`, when given, is asked after each block (with those so
// far) whether to try the next.
using ProbeGoOn = std::function<bool(const std::vector<ProbedBlock>&)>;
std::vector<ProbedBlock> probe_blocks(HostSession& session, int retries, int max_blocks,
                                      const ProbeGoOn& go_on = {});

// Whether anything came back for the block, even an exception or a bad CRC: someone is there.
bool anything_came_back(const ProbedBlock& block);

}  // namespace kv::app

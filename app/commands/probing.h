#pragma once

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
// before, at most `max_blocks`.
std::vector<ProbedBlock> probe_blocks(HostSession& session, int retries, int max_blocks);

}  // namespace kv::app

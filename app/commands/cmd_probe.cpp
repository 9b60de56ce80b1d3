// kvhost probe: one pass over the blocks of the device's polling chain, each block tried
// whatever became of the one before, and what the unit answered to each.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/base/exit_status.h"
#include "app/base/setup_error.h"
#include "app/commands/line_command.h"
#include "app/commands/line_commands.h"
#include "app/commands/line_reporting.h"
#include "app/commands/probing.h"
#include "app/commands/session_setup.h"
#include "app/host/host_session.h"
#include "app/host/stop_signal.h"
#include "app/line/retried_exchange.h"
#include "smd/sp_modbus.h"

namespace kv::app {
namespace {

// The chain has 48 blocks; a device asking for more is not followed further.
constexpr int kMaxBlocks = 64;

std::string source_of(const PendingRequest& request) {
  return request.kind == ModbusRequestKind::read_bits ? "coils" : "holding registers";
}

std::string range_of(const PendingRequest& request) {
  const std::string first = std::to_string(request.address);
  if (request.count == 1) return first;
  return first + ".." + std::to_string(request.address + request.count - 1);
}

// A failed block is handed to the device as zeros, so that it asks for the next one.
AnswerData zeros_for(const PendingRequest& request) {
  AnswerData answer;
  const auto count = static_cast<std::size_t>(request.count > 0 ? request.count : 0);
  if (request.kind == ModbusRequestKind::read_bits) {
    answer.coils.assign(count, 0);
  } else {
    answer.words.assign(count, 0);
  }
  return answer;
}

}  // namespace

std::vector<ProbedBlock> probe_blocks(HostSession& session, int retries, int max_blocks) {
  std::vector<ProbedBlock> blocks;
  session.host_loop().start_cycle();
  while (static_cast<int>(blocks.size()) < max_blocks && !stop_requested()) {
    std::optional<PendingRequest> request = session.requests().take();
    if (!request) break;
    ProbedBlock block{session.device().step, *request, std::nullopt};
    AnswerData answer;
    int attempts = 0;
    block.error = retried_exchange(session.line(), *request, answer, retries, attempts);
    const bool line_gone = block.error && block.error->fault == LineFault::serial;
    if (block.error) answer = zeros_for(*request);
    blocks.push_back(std::move(block));
    if (line_gone || session.host_loop().deliver(*request, answer) == 0) break;
  }
  return blocks;
}

namespace {

int run_probe(const Settings& settings, ProgramOutput& out, const Log& log) {
  HostSession session(session_setup(settings, log), stop_requested);
  if (std::optional<LineError> error = session.open_line()) throw SetupError(error->text);
  const LineReporting reporting(settings, session.line(), log);

  const std::vector<ProbedBlock> blocks = probe_blocks(session, settings.retries, kMaxBlocks);
  if (!out.line("step  source             range         outcome")) return 1;
  std::vector<std::string> failed;
  for (const ProbedBlock& block : blocks) {
    char text[160];
    std::snprintf(text, sizeof text, "%-5d %-18s %-13s %s", block.step,
                  source_of(block.request).c_str(), range_of(block.request).c_str(),
                  outcome_of(block.error).c_str());
    if (!out.line(text)) return 1;
    if (block.error) {
      failed.push_back("step " + std::to_string(block.step) + " (" + describe(block.request) + ")");
    }
  }
  const std::size_t answered = blocks.size() - failed.size();
  const bool refused = std::any_of(blocks.begin(), blocks.end(), [](const ProbedBlock& block) {
    return block.error && block.error->fault == LineFault::exception;
  });
  std::string verdict =
      std::to_string(answered) + " of " + std::to_string(blocks.size()) + " blocks answered";
  if (failed.empty()) {
    verdict += ": the unit answers every block of the polling chain";
  } else {
    verdict += "; not answered:";
    for (const std::string& block : failed)
      verdict += " " + block + (&block == &failed.back() ? "" : ",");
  }
  if (!out.line(verdict)) return 1;
  // An exception is an answer: the unit is there and refuses a block.
  if (refused) return kRejectedStatus;
  if (blocks.empty() || answered == 0) return kNoAnswerStatus;
  return failed.empty() ? kSuccess : kNotConfirmedStatus;
}

class ProbeCommand : public LineCommand {
  void add_settings(SettingOptions& options) override { options.add_serial_settings(); }
  int run_with(const Invocation& invocation) override {
    return run_probe(settings, invocation.out, invocation.log);
  }
};

}  // namespace

std::unique_ptr<Subcommand> probe_subcommand() {
  return std::make_unique<ProbeCommand>();
}

}  // namespace kv::app

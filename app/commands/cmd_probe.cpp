// kvhost probe: one pass over the blocks of the device's polling chain, each block tried
// whatever became of the one before, and what the unit answered to each.
#include <unistd.h>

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
#include "app/host/plugin_output.h"
#include "app/host/stop_signal.h"
#include "app/line/retried_exchange.h"
#include "smd/sp_modbus.h"

namespace kv::app {
namespace {

// The chain has 48 blocks; a device asking for more is not followed further.
constexpr int kMaxBlocks = 64;
// Used for the progress text alone; the loop is bounded by kMaxBlocks, so a longer chain is still
// followed up to that.
constexpr int kChainBlocks = 48;
// When nothing at all came back for this many blocks, no unit is listening: the rest would
// only cost their timeouts.
constexpr int kSilentBlocksThatStop = 3;

std::string source_of(const PendingRequest& request) {
  return request.kind == ModbusRequestKind::read_bits ? "coils" : "holding registers";
}

std::string range_of(const PendingRequest& request) {
  const std::string first = std::to_string(request.address);
  // The range includes its last address: 10 registers from 100 on are "100..109", and a single one
  // is just "100".
  if (request.count == 1) return first;
  return first + ".." + std::to_string(request.address + request.count - 1);
}

// A failed block is handed to the device as zeros, so that it asks for the next one.
AnswerData zeros_for(const PendingRequest& request) {
  AnswerData answer;
  // A negative count would turn into a huge size in the cast, so it is taken as zero and gives an
  // empty answer.
  const auto count = static_cast<std::size_t>(request.count > 0 ? request.count : 0);
  if (request.kind == ModbusRequestKind::read_bits) {
    answer.coils.assign(count, 0);
  } else {
    answer.words.assign(count, 0);
  }
  return answer;
}

}  // namespace

bool anything_came_back(const ProbedBlock& block) {
  // A timeout or a fault of the serial line means that nothing was heard. Any other fault, such as
  // an exception, still shows that something replied.
  return !block.error ||
         (block.error->fault != LineFault::timeout && block.error->fault != LineFault::serial);
}

std::vector<ProbedBlock> probe_blocks(HostSession& session, int retries, int max_blocks,
                                      const ProbeGoOn& go_on) {
  std::vector<ProbedBlock> blocks;
  // Starting the cycle makes the device leave its first request; each delivered answer lets it
  // leave the next. The loop ends when no request is waiting, at the limit of blocks, on a stop,
  // or by the tests at its end.
  session.host_loop().start_cycle();
  while (static_cast<int>(blocks.size()) < max_blocks && !stop_requested()) {
    std::optional<PendingRequest> request = session.requests().take();
    if (!request) break;
    // The step is noted before the answer is delivered, since delivering moves the device on.
    ProbedBlock block{session.device().step, *request, std::nullopt};
    AnswerData answer;
    int attempts = 0;
    block.error = retried_exchange(session.line(), *request, answer, retries, attempts);
    // A serial fault concerns the line and not the block: the block is still recorded, but asking
    // for the next would be of no use. The flag is taken now because the block is moved into the
    // list below.
    const bool line_gone = block.error && block.error->fault == LineFault::serial;
    if (block.error) answer = zeros_for(*request);
    blocks.push_back(std::move(block));
    // With the line gone nothing is delivered. Otherwise a result of 0 from deliver means that the
    // chain is at its end.
    const bool chain_goes_on = !line_gone && session.host_loop().deliver(*request, answer) != 0;
    // Asked even after the last block, so that the caller sees each block that was tried; without
    // a go_on function the pass simply continues.
    const bool asked_on = !go_on || go_on(blocks);
    if (!chain_goes_on || !asked_on) break;
  }
  return blocks;
}

namespace {

bool nothing_came_back(const std::vector<ProbedBlock>& blocks) {
  return std::none_of(blocks.begin(), blocks.end(), anything_came_back);
}

// Why nothing at all answers, and what to look at, for the line the settings describe.
std::string likely_cause(const Settings& settings) {
  const LineSettings line = settings.line();
  // The advice follows the way to the unit: behind a gateway the unit id and the gateway's own
  // serial side are named, on a direct line the port with its speed and format, for example "9600
  // 8N1".
  const std::string slave = std::to_string(line.slave);
  if (line.kind == LineKind::modbus_tcp || line.kind == LineKind::rtu_over_tcp) {
    return "likely cause: no unit " + slave + " behind gateway " + line.gateway +
           "; check the unit id (--slave), the gateway's serial speed and parity, the A/B "
           "wiring and termination behind it";
  }
  return "likely cause: no unit answers at slave " + slave + " on " + line.port + " at " +
         std::to_string(line.baud) + " " + std::to_string(line.data_bits) + line.parity +
         std::to_string(line.stop_bits) +
         "; check the slave address and the speed and parity (kvhost scan --bauds "
         "9600,19200,38400 --parities N,E,O finds them), the A/B wiring (swap A and B) and "
         "the termination";
}

// "probing: 13 of 48 blocks done, the last step 23..." on standard error, for a terminal.
void show_progress(const std::vector<ProbedBlock>& blocks) {
  // The return and the erase sequence write each text over the one before, on a single line. The
  // list must not be empty, which holds because it is called after a block was added.
  dprintf(standard_error(), "\r\033[Kprobing: %zu of %d blocks done, the last step %d... ",
          blocks.size(), kChainBlocks, blocks.back().step);
}

int run_probe(const Settings& settings, ProgramOutput& out, const Log& log) {
  HostSession session(session_setup(settings, log), stop_requested);
  if (std::optional<LineError> error = session.open_line()) throw SetupError(error->text);
  const LineReporting reporting(settings, session.line(), log);
  // Progress is shown only on a terminal, and not with quiet, nor with trace, whose lines it would
  // break up.
  const bool progress = isatty(standard_error()) == 1 && !settings.quiet && !settings.trace;

  bool silent = false;
  const std::vector<ProbedBlock> blocks = probe_blocks(
      session, settings.retries, kMaxBlocks, [&](const std::vector<ProbedBlock>& so_far) {
        if (progress) show_progress(so_far);
        // Decided at exactly three blocks. If all three were silent, the pass stops and the flag
        // stays true; if one brought anything back, it is false then and for each later block, so
        // a unit that falls silent at the tenth does not end the pass.
        silent =
            static_cast<int>(so_far.size()) == kSilentBlocksThatStop && nothing_came_back(so_far);
        return !silent;
      });
  // Erases the last progress text, so that the table starts on an empty line.
  if (progress) dprintf(standard_error(), "\r\033[K");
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
  // Looked up separately, because an exception counts as not answered in the numbers but decides
  // the exit status below.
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
  // Added only when the pass was cut short, so that three blocks in the table are not taken for
  // the whole chain.
  if (silent) {
    const std::string stopped = "nothing at all came back for the first " +
                                std::to_string(kSilentBlocksThatStop) +
                                " blocks: the rest were not tried";
    if (!out.line(stopped) || !out.line(likely_cause(settings))) return 1;
  }
  // An exception is an answer: the unit is there and refuses a block.
  if (refused) return kRejectedStatus;
  // The order of the tests matters: one refused block gives the rejected status even if others
  // answered. Without a refusal, no answered block at all gives no answer, and 45 of 48 with three
  // timeouts gives not confirmed.
  if (blocks.empty() || answered == 0) return kNoAnswerStatus;
  return failed.empty() ? kSuccess : kNotConfirmedStatus;
}

class ProbeCommand : public LineCommand {
  void add_settings(SettingOptions& options) override { options.add_serial_settings(); }
  int run_with(const Invocation& invocation) override {
    // Checked before the session is built, as the pass follows the chain of a single unit.
    require_one_unit("probe");
    return run_probe(settings, invocation.out, invocation.log);
  }
};

}  // namespace

std::unique_ptr<Subcommand> probe_subcommand() {
  return std::make_unique<ProbeCommand>();
}

}  // namespace kv::app

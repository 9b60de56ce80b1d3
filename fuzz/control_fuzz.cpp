// The control socket's line protocol with any line, read both as a request (as the poller
// reads it) and as an answer (as `kvhost command` reads it). A request that is taken, written
// again by request_line, reads back equal; so does an answer written again by answer_line.
// What either side writes is one line.
#include <cstddef>
#include <optional>
#include <string>

#include "app/host/command_rules.h"
#include "app/host/control_protocol.h"
#include "fuzz/require.h"

namespace {

using kv::app::CommandAnswer;
using kv::app::ControlRequest;
using kv::fuzz::require;

bool one_line(const std::string& text) {
  return !text.empty() && text.find('\n') == std::string::npos;
}

void as_request(const std::string& line) {
  static const kv::app::CommandRules rules = kv::app::unit_command_rules({});
  std::string error;
  const std::optional<ControlRequest> request = kv::app::parse_request(line, rules, error);
  if (!request) {
    require(error.rfind("not a request", 0) == 0, "a refused request says it is none");
    return;
  }
  const std::string again = kv::app::request_line(*request);
  require(one_line(again), "a request is written on one line");
  std::string again_error;
  const std::optional<ControlRequest> reread = kv::app::parse_request(again, rules, again_error);
  require(reread.has_value(), "a written request reads back");
  require(reread->slave == request->slave && reread->unit == request->unit &&
              reread->command == request->command,
          "a written request reads back equal");
}

void as_answer(const std::string& line) {
  const CommandAnswer answer = kv::app::parse_answer(line);
  require(!answer.outcome || answer.refusal.empty(), "an answer with an outcome has no error");
  const std::string again = kv::app::answer_line(answer);
  require(one_line(again), "an answer is written on one line");
  const CommandAnswer reread = kv::app::parse_answer(again);
  require(reread.outcome == answer.outcome && reread.refusal == answer.refusal,
          "a written answer reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  as_request(line);
  as_answer(line);
  return 0;
}

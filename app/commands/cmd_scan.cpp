// kvhost scan: which slave addresses answer on the line, and which of them look like this unit.
#include <unistd.h>

#include <cctype>
#include <string>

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
#include "app/line/transport.h"

namespace kv::app {
namespace {

// kvhost scan [--slaves LIST] [--bauds LIST] [--parities LIST]: which addresses answer, at
// which line setting, and whether each looks like this unit.
struct ScanArguments {
  // Stays text because the summary and the progress line repeat it as typed; slave_list turns it
  // into numbers, once to check it and once to run.
  std::string slaves = "1-247";
  std::vector<int> bauds;             // none: the settings' one
  std::vector<std::string> parities;  // none: the settings' one
};

// Progress for a terminal, on kvhost's standard error (never the plug-in's).
void show_progress(const std::string& text) {
  // Writes directly to the descriptor, without a buffer, so the text appears while the scan is
  // still waiting. A failed or partial write costs some progress text and does not end the scan.
  if (::write(standard_error(), text.data(), text.size()) < 0) return;  // progress only
}

// What to look at when nothing answered at all: on a serial line kvhost sets the speed and
// parity (--bauds, --parities); behind a gateway the gateway sets them itself.
constexpr const char* kWhatToCheckOnASerialLine =
    "check: the line speed and parity against the unit's own communication settings (--bauds, "
    "--parities), the A/B wiring (swap A and B), the termination (120 ohm at both ends of the "
    "line, none between), the address range (--slaves)";
// Names --timeout-ms, which the serial text does not: ScanCommand starts from a short timeout that
// a slow gateway can exceed.
constexpr const char* kWhatToCheckBehindAGateway =
    "check: the gateway's serial side against the unit's own communication settings (line "
    "speed and parity, set in the gateway itself), the A/B wiring between gateway and units "
    "(swap A and B), the termination (120 ohm at both ends of the line, none between), the "
    "address range (--slaves: the unit identifiers the gateway passes on), and --timeout-ms "
    "for a gateway that answers late";

const char* what_to_check(const Settings& settings) {
  const bool serial = settings.tcp.empty() && settings.rtu_over_tcp.empty();
  return serial ? kWhatToCheckOnASerialLine : kWhatToCheckBehindAGateway;
}

// A slave whose first blocks of the polling chain all answer looks like this unit.
constexpr int kBlocksThatIdentify = 4;
// The slave addresses that Modbus gives to single units; 0 is its broadcast address, which no unit
// answers. The default and the help text spell out the same limits.
constexpr int kFirstSlave = 1;
constexpr int kLastSlave = 247;

// `at` is either empty or starts with its own space, such as " at 19200 8E1". The first block with
// an error settles the verdict and is quoted as the reason; later blocks are not looked at.
std::string verdict(int slave, const std::string& at, const std::vector<ProbedBlock>& blocks) {
  std::string text = "slave " + std::to_string(slave) + at + ": answers";
  for (const ProbedBlock& block : blocks) {
    if (block.error) {
      return text + ", not this unit (step " + std::to_string(block.step) + ", " +
             describe(block.request) + ": " + block.error->text + ")";
    }
  }
  // Blocks without an error are not enough by themselves: there must be four of them, so a shorter
  // list does not pass for this unit.
  if (static_cast<int>(blocks.size()) < kBlocksThatIdentify) return text + ", not this unit";
  return text + ", looks like this unit (the first " + std::to_string(kBlocksThatIdentify) +
         " blocks of the polling chain answer)";
}

void add_range(std::vector<int>& slaves, int first, int last) {
  for (int slave = first; slave <= last; ++slave) slaves.push_back(slave);
}

// "1,2,10-20" gives 13 addresses in the order typed. One bad part makes the whole list invalid,
// and an address named twice is kept twice and so scanned twice.
std::optional<std::vector<int>> slave_list(const std::string& text) {
  std::vector<int> slaves;
  std::size_t at = 0;
  // The <= lets an empty part at the end be seen. For "1," the second round starts at 2, the
  // text's length, finds "" and refuses it. After the last part `at` is length + 1, which ends the
  // loop.
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string part = text.substr(at, comma - at);
    const std::size_t dash = part.find('-');
    const std::string first_text = part.substr(0, dash);
    // A part without a dash is a range of one, "7" being 7 to 7. In "1-2-3" the second half is
    // "2-3", which is not a number and is refused.
    const std::string last_text = dash == std::string::npos ? first_text : part.substr(dash + 1);
    const auto number = [](const std::string& digits) {
      // At most three digits reach std::stoi, so it can neither overflow nor throw.
      if (digits.empty() || digits.size() > 3 ||
          digits.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
      }
      return std::stoi(digits);
    };
    const int first = number(first_text);
    const int last = number(last_text);
    // Catches -1 from either side: as `first` it is below 1, and as `last` it is below any valid
    // `first`. With first <= last, testing one limit at each end is enough.
    if (first < kFirstSlave || last > kLastSlave || first > last) return std::nullopt;
    add_range(slaves, first, last);
    at = comma + 1;
  }
  return slaves;
}

void add_scan_arguments(CLI::App& scan, ScanArguments& a) {
  scan.add_option("--slaves", a.slaves, "the addresses to try, e.g. 1-247 or 1,2,10-20")
      ->capture_default_str()
      ->check([](const std::string& text) {
        return slave_list(text) ? std::string() : "addresses 1 to 247, e.g. 1-247 or 1,2,10-20";
      });
  scan.add_option("--bauds", a.bauds,
                  "serial line: the speeds to try in turn, e.g. 9600,19200,38400 (default: "
                  "--baud)")
      ->delimiter(',')
      ->check([](const std::string& text) {
        // The order of the tests matters: std::stoi would throw on an empty text or on letters,
        // and fewer than eight digits fit an int. The check sees one speed at a time, after the
        // list has been split at the commas.
        const bool known = !text.empty() && text.size() < 8 &&
                           text.find_first_not_of("0123456789") == std::string::npos &&
                           supported_baud(std::stoi(text));
        return known ? std::string() : "one of " + supported_bauds_text();
      });
  scan.add_option("--parities", a.parities,
                  "serial line: the parities to try at each speed, e.g. N,E,O (default: --parity)")
      ->delimiter(',')
      ->check(CLI::IsMember({"N", "E", "O"}, CLI::ignore_case));
}

// One line setting to try: the settings with its speed and parity.
struct LineSetting {
  Settings settings;
  std::string name;  // "19200 8E1"
};

// Pairs each speed with each parity, the parity changing fastest: two speeds and three parities
// give six settings, the first three at the first speed.
std::vector<LineSetting> line_settings(const Settings& settings, const ScanArguments& a) {
  const bool serial = settings.tcp.empty() && settings.rtu_over_tcp.empty();
  if (!serial && (!a.bauds.empty() || !a.parities.empty())) {
    throw SetupError(
        "--bauds and --parities are for a serial line (--port); a gateway sets its "
        "own line");
  }
  // An option left out becomes a list of one from the settings, so the result holds at least one
  // setting and a plain scan takes the same path as one over several.
  const std::vector<int> bauds = a.bauds.empty() ? std::vector<int>{settings.baud} : a.bauds;
  const std::vector<std::string> parities =
      a.parities.empty() ? std::vector<std::string>{settings.parity} : a.parities;
  std::vector<LineSetting> tried;
  for (int baud : bauds) {
    for (const std::string& parity : parities) {
      LineSetting setting{settings, ""};
      setting.settings.baud = baud;
      // Brings a lower-case letter to the form that the name shows: speed 19200, 8 data bits, "e"
      // and 1 stop bit give "19200 8E1".
      setting.settings.parity = std::string(1, static_cast<char>(std::toupper(parity.at(0))));
      setting.name = std::to_string(baud) + " " + std::to_string(settings.data_bits) +
                     setting.settings.parity + std::to_string(settings.stop_bits);
      tried.push_back(std::move(setting));
    }
  }
  return tried;
}

// The slaves that answer at one setting, each with its verdict on `out`; nothing when the
// output failed.
std::optional<std::vector<int>> scan_at(const LineSetting& setting, const std::string& at,
                                        const std::vector<int>& slaves, const std::string& range,
                                        ProgramOutput& out, const Log& log) {
  const Settings& settings = setting.settings;
  // Local to this call, so each line setting is scanned with a session of its own.
  HostSession session(session_setup(settings, log), stop_requested);
  // Ends the whole scan, not just this setting.
  if (std::optional<LineError> error = session.open_line()) throw SetupError(error->text);
  const LineReporting reporting(settings, session.line(), log);
  const bool progress = isatty(standard_error()) == 1 && !settings.quiet && !settings.trace;

  std::vector<int> found;
  for (int slave : slaves) {
    // A stop keeps what was found so far: the list is returned as usual and run_scan still prints
    // its summary.
    if (stop_requested()) break;
    if (progress) {
      show_progress("\rscanning slave " + std::to_string(slave) + " of " + range + at + "... ");
    }
    session.line().address(slave);
    // One block is enough to tell whether a slave is there. The four that identify it are asked of
    // those that answer, which keeps the many absent addresses cheap.
    const std::vector<ProbedBlock> first = probe_blocks(session, settings.retries, 1);
    if (first.empty()) continue;
    // A serial fault concerns the port and not this slave, so the scan ends here instead of
    // meeting it again at each remaining address. The line break first moves the message off the
    // progress line.
    if (first[0].error && first[0].error->fault == LineFault::serial) {
      if (progress) show_progress("\n");
      throw SetupError(first[0].error->text);
    }
    if (!anything_came_back(first[0])) continue;
    // Counts a slave that answers, whatever it turns out to be: one whose verdict is "not this
    // unit" still appears in the summary and ends the search over settings.
    found.push_back(slave);
    const std::vector<ProbedBlock> blocks =
        probe_blocks(session, settings.retries, kBlocksThatIdentify);
    // Returns to the start of the line and erases it, so the verdict does not land behind the
    // progress text.
    if (progress) show_progress("\r\033[K");
    // Nothing at all, as opposed to an empty list, tells run_scan that the output failed and that
    // trying further settings is pointless.
    if (!out.line(verdict(slave, at, blocks))) return std::nullopt;
  }
  if (progress) show_progress("\r\033[K");
  return found;
}

// The units of a line share one setting: the first at which any answers ends the scan.
int run_scan(const Settings& settings, const ScanArguments& a, ProgramOutput& out, const Log& log) {
  const std::vector<int> slaves = slave_list(a.slaves).value_or(std::vector<int>{});
  const std::vector<LineSetting> tried = line_settings(settings, a);
  const bool several = tried.size() > 1;
  std::string tried_names;
  for (const LineSetting& setting : tried) {
    if (stop_requested()) break;
    const std::string at = several ? " at " + setting.name : "";
    // Added as each setting is begun, so after a stop the closing line names those that were tried
    // and leaves out the rest.
    tried_names += (tried_names.empty() ? "" : ", ") + setting.name;
    const std::optional<std::vector<int>> answered =
        scan_at(setting, at, slaves, a.slaves, out, log);
    if (!answered) return 1;
    const std::vector<int>& found = *answered;
    if (found.empty()) continue;
    // For two slaves and several settings this reads "found 2 slaves in 1-247 at 19200 8E1: 3,
    // 17". With a single setting the " at ..." part is empty.
    std::string summary = "found " + std::to_string(found.size()) +
                          (found.size() == 1 ? " slave" : " slaves") + " in " + a.slaves + at;
    for (std::size_t i = 0; i < found.size(); ++i) {
      summary += (i == 0 ? ": " : ", ") + std::to_string(found[i]);
    }
    return out.line(summary) ? kSuccess : 1;
  }
  const std::string summary =
      "found 0 slaves in " + a.slaves + (several ? " at " + tried_names : "");
  if (!out.line(summary) || !out.line(what_to_check(settings))) return 1;
  return kNoAnswerStatus;
}

class ScanCommand : public LineCommand {
 public:
  // Set in the constructor, before the options are bound, so that --timeout-ms and its like can
  // still override them. One wait of 100 ms at each of 247 silent addresses already adds up to
  // about 25 seconds per setting.
  ScanCommand() {
    settings.timeout_ms = 100;  // an absent slave costs this much, twice
    settings.retries = 0;
  }

 private:
  void add_settings(SettingOptions& options) override { options.add_serial_settings(); }
  void add_arguments(CLI::App& scan) override { add_scan_arguments(scan, arguments); }
  // Makes no demand for a single unit, unlike read and write: the addresses come from --slaves and
  // scan_at sets each one on the line itself.
  int run_with(const Invocation& invocation) override {
    return run_scan(settings, arguments, invocation.out, invocation.log);
  }

  ScanArguments arguments;
};

}  // namespace

std::unique_ptr<Subcommand> scan_subcommand() {
  return std::make_unique<ScanCommand>();
}

}  // namespace kv::app

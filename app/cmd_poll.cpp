/*
 * Polls one device in a loop over its own session and prints its view after each completed cycle.
 * run_poll opens the line first, then may publish a stored record through resume, and only then
 * starts counting cycles. Views go to standard output through ProgramOutput, while progress and
 * failures go to standard error. A failed cycle doesn't end the loop, but it does make the exit
 * status 1.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "app/commands.h"
#include "app/history.h"
#include "app/host_session.h"
#include "app/setup_error.h"
#include "app/stop_signal.h"
#include "app/view_format.h"
#include "smd/sp_modbus.h"

namespace kv::app {
namespace {

SessionSetup session_setup(const Settings& settings) {
  SessionSetup setup;
  setup.plugin_path = settings.plugin;
  setup.line = settings.line();
  setup.retries = settings.retries;
  setup.settings = settings.document;
  setup.history_directory = settings.history;
  return setup;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// Prints the device's view; false when standard output is gone.
bool print_view(HostSession& session, bool pretty, ProgramOutput& out) {
  const std::optional<std::string> text = session.view_text();
  // A missing view still returns true so that polling goes on; false makes run_poll end with
  // status 1.
  if (!text) {
    std::cerr << "kvhost: the device gave no view" << std::endl;
    return true;
  }
  return out.line(pretty ? pretty_view(*text) : *text);
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The newest stored record goes to LoadFromCache, which publishes it like a cycle.
bool resume(HostSession& session, const std::string& directory, bool pretty, ProgramOutput& out) {
  // A wrong directory is a setup error, while a directory without a usable record only gets a
  // message and polling starts without it.
  if (!is_directory(directory)) throw SetupError("no resume directory " + directory);
  std::string error;
  const std::optional<StoredRecord> stored = newest_record(directory, error);
  if (!stored) {
    std::cerr << "kvhost: nothing to resume: " << error << std::endl;
    return true;
  }
  if (!session.load_from_cache(stored->bytes)) {
    std::cerr << "kvhost: the device did not take " << stored->path << " (" << stored->bytes.size()
              << " bytes)" << std::endl;
    return true;
  }
  std::cerr << "resumed from " << stored->path << std::endl;
  return print_view(session, pretty, out);
}

}  // namespace

int run_poll(const Settings& settings, ProgramOutput& out) {
  HostSession session(session_setup(settings), stop_requested);
  if (std::optional<LineError> error = session.open_line()) throw SetupError(error->text);
  if (!settings.resume.empty() && !resume(session, settings.resume, settings.pretty, out)) {
    return 1;
  }

  int completed = 0;
  int failed = 0;
  // Seconds become whole milliseconds, so 2.5 gives 2500 and anything below a millisecond is
  // dropped.
  const auto interval = std::chrono::milliseconds(static_cast<long long>(settings.interval * 1000));
  for (int cycle = 1; settings.cycles < 0 || cycle <= settings.cycles; ++cycle) {
    if (stop_requested()) break;
    const auto start = std::chrono::steady_clock::now();
    const CycleReport report = session.poll_cycle();
    const std::string name = "cycle " + std::to_string(cycle);
    if (report.completed) {
      ++completed;
      std::cerr << name << " completed in " << seconds_text(report.seconds) << std::endl;
      if (!print_view(session, settings.pretty, out)) return 1;
    } else if (report.run.status == RunOutcome::Status::stopped) {
      // An interrupted cycle counts neither as completed nor as failed.
      std::cerr << name << " interrupted" << std::endl;
      break;
    } else {
      ++failed;
      const std::string reason = report.run.status == RunOutcome::Status::failed
                                     ? "at " + describe(report.run.failure)
                                     : "at step " + std::to_string(session.device().step) +
                                           ": the device ended the cycle without publishing it";
      std::cerr << name << " failed " << reason << std::endl;
    }
    if (cycle == settings.cycles) break;
    // The interval runs from start to start: with 5 s and a cycle of 2 s the wait is 3 s, and
    // after a cycle of 6 s the next begins at once.
    const auto next = start + interval;
    const auto now = std::chrono::steady_clock::now();
    if (next > now &&
        !wait_unless_stopped(std::chrono::duration_cast<std::chrono::milliseconds>(next - now))) {
      break;
    }
  }
  // A stop before the asked number leaves completed short, so 3 of 5 cycles give status 1, while
  // an endless run stopped without failures gives 0.
  const bool all_asked_for = settings.cycles < 0 || completed == settings.cycles;
  return failed == 0 && all_asked_for ? 0 : 1;
}

}  // namespace kv::app

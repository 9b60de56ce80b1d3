#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/base/log.h"
#include "app/base/program_output.h"
#include "app/base/unit_command.h"
#include "app/commands/line_reporting.h"
#include "app/commands/polling.h"
#include "app/host/control_socket.h"
#include "app/host/unit_scheduler.h"
#include "app/outputs/run_parts.h"
#include "app/outputs/site_outputs.h"
#include "app/settings/settings.h"
#include "app/settings/units.h"

namespace kv::app {

// What a reload may change of a running site, and what it builds new outputs with.
struct RunningSite {
  UnitScheduler& scheduler;
  RunParts& parts;
  ControlServer* control;                     // nullptr without one
  std::unique_ptr<LineReporting>& reporting;  // what the line shows on standard error
  std::vector<UnitChoice> units;              // as they run
  std::string site;                           // its name, as it started
  ProgramOutput& out;
  CommandEntry* commands;
  Log log;
  CycleSink* screen;
};

// A running poller's settings read again and applied, between two rounds on the poller's
// thread (UnitScheduler::on_reload). A file that `kvhost check` would refuse is told fault by
// fault, each check's own line, and the site runs on as it was. Otherwise every output whose
// keys, or the site's settings it reads, changed is built anew: a new address is listened on
// first, then the scheduler hands its cycles to the new sinks, the old ones say their last
// words by the stop's deadline and go, and the new ones start; so that no cycle goes unsent
// and every command waiting in the queue or at the socket is performed after the reload. The
// others go on as they run, their servers and connections too. The interval, the log and the
// set-point limits are taken; what keeps its running value until a restart (the line, the
// units and their devices, the history, the control socket, the rounds' count) is named in
// one warning when the file changed it.
class SiteReload {
 public:
  // `settings` and `outputs` as the site runs, `read_again` what reads them again.
  SiteReload(RunningSite site, const Settings& settings, SiteOutputs& outputs,
             ReadSettings read_again);

  void operator()();

 private:
  // Applies what the settings read again change; false when it is refused (said).
  bool apply(SiteRead& next);

  RunningSite running;
  Settings settings;  // as the site runs
  SiteOutputs* outputs;
  std::unique_ptr<SiteOutputs> own_outputs;  // those read again, once a reload took them
  ReadSettings read_again;
};

}  // namespace kv::app

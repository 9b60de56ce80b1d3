#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/log.h"
#include "app/base/program_output.h"
#include "app/outputs/site_outputs.h"
#include "app/settings/setting_options.h"
#include "app/settings/settings.h"
#include "app/sinks/cycle_sink.h"

namespace kv::app {

// The settings of poll, the site's own and every output's, and the checks of their values that
// poll makes before it opens anything: what `kvhost check` reads a site's settings file with.
void add_poll_settings(SettingOptions& options, SiteOutputs& outputs);

// A site's settings read again from its file, the flags as given: the site's own and every
// output's, or the faults that refuse them, each the line `kvhost check` gives.
struct SiteRead {
  std::unique_ptr<Settings> settings;
  std::unique_ptr<SiteOutputs> outputs;
  std::vector<std::string> faults;
};
using ReadSettings = std::function<SiteRead()>;

// The polling cycles of poll and watch, each completed cycle handed to every output of
// `outputs` (watch's `screen`, when given, in the place of standard output's), what they say
// on `log`; the exit status of poll. Everything is opened before anything connects: outputs,
// servers, the stores, the plug-in, the control socket, the line; then the outputs start. With
// `read_again`, a reload asked for (SIGHUP) reads the settings again between two rounds and
// applies them (site_reload.h).
int run_polling(const Settings& settings, SiteOutputs& outputs, ProgramOutput& out,
                CycleSink* screen, const Log& log, const ReadSettings& read_again = nullptr);

}  // namespace kv::app

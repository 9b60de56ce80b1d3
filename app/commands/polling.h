#pragma once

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

// The polling cycles of poll and watch, each completed cycle handed to every output of
// `outputs` (watch's `screen`, when given, in the place of standard output's), what they say
// on `log`; the exit status of poll. Everything is opened before anything connects: outputs,
// servers, the stores, the plug-in, the control socket, the line; then the outputs start.
int run_polling(const Settings& settings, const SiteOutputs& outputs, ProgramOutput& out,
                CycleSink* screen, const Log& log);

}  // namespace kv::app

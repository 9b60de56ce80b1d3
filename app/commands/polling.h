#pragma once

#include <cstddef>

#include "app/base/log.h"
#include "app/settings/setting_options.h"
#include "app/settings/settings.h"
#include "app/sinks/cycle_sink.h"

namespace kv::app {

// The settings of poll, and the checks of their values that poll makes before it opens
// anything: what `kvhost check` reads a site's settings file with.
void add_poll_settings(SettingOptions& options);

// What poll prints for each completed cycle of `units` units: the view as it is (one unit), a
// JSON object naming the unit (several, or --format ndjson), InfluxDB line protocol, or
// nothing (--format none: the other outputs only).
enum class Display { view, ndjson, influx, none };
Display display_of(const Settings& settings, std::size_t units);

// The polling cycles of poll and watch, each completed cycle shown by `display`, what they say
// on `log`; the exit status of poll.
int run_polling(const Settings& settings, CycleSink& display, const Log& log);

}  // namespace kv::app

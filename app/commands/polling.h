#pragma once

#include "app/base/log.h"
#include "app/settings/settings.h"
#include "app/sinks/cycle_sink.h"

namespace kv::app {

// The polling cycles of poll and watch, each completed cycle shown by `display`, what they say
// on `log`; the exit status of poll.
int run_polling(const Settings& settings, CycleSink& display, const Log& log);

}  // namespace kv::app

#pragma once

#include "app/settings/settings.h"
#include "app/sinks/cycle_sink.h"

namespace kv::app {

// The polling cycles of poll and watch, each completed cycle shown by `display`; the exit
// status of poll.
int run_polling(const Settings& settings, CycleSink& display);

}  // namespace kv::app

#pragma once

#include "app/host/host_session.h"
#include "app/settings/settings.h"

namespace kv::app {

// The session of one device on the line the settings describe, stopped by SIGINT or SIGTERM,
// saying what it says (the plug-in's lines too) on `log`: what `command`, `probe` and `scan`
// drive.
SessionSetup session_setup(const Settings& settings, const Log& log);

}  // namespace kv::app

#pragma once

#include <string>

#include "app/base/log.h"
#include "app/base/repeated_lines.h"

namespace kv::app {

// What the plug-in writes on its standard output and standard error ("rvSize is 0" at each
// cycle, "SPModbus get error"), caught around each call into one device and said on the log
// as info lines about its unit; a line that comes again and again is shown once, then counted
// (RepeatedLines). Whatever the plug-in writes never reaches kvhost's results.
//
// During a call (PluginCall) descriptors 1 and 2 of the process point at a pipe of its own,
// which the calling thread drains right after the call: the pipe never blocks the plug-in
// (a write beyond its 64 KiB fails instead), nothing waits for a reader, and one call at a
// time in the process is caught. kvhost's own lines go to a copy of standard error taken
// before (LogWriter), so they never land in the pipe; another thread's direct writes on
// descriptor 1 or 2 during a call would.
class PluginLines {
 public:
  explicit PluginLines(Log log);
  // Drops what it hears: the lines of calls that belong to no unit (kvhost's check of a
  // plug-in as it loads it).
  PluginLines() = default;
  ~PluginLines();  // the counts not shown yet
  PluginLines(const PluginLines&) = delete;
  PluginLines& operator=(const PluginLines&) = delete;

  // Says what came from the plug-in during a call: each line once (see above).
  void said(const std::string& text);
  // The counts of lines whose hour is over: asked once a cycle.
  void tick();

 private:
  Log log;
  RepeatedLines repeated;
  bool said_on_log = false;
};

// One call into a device, with its output caught for `lines` (nothing is caught without).
class PluginCall {
 public:
  explicit PluginCall(PluginLines* lines);
  ~PluginCall();
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

 private:
  PluginLines* lines;
  int saved_output = -1;
  int saved_error = -1;
};

}  // namespace kv::app

#pragma once

#include <string>

#include "app/base/log.h"
#include "app/base/repeated_lines.h"

namespace kv::app {

// What the plug-in writes on its standard output and standard error ("rvSize is 0" at each
// cycle, "SPModbus get error"), said on the log as info lines about the unit whose call wrote
// it; a line that comes again and again is shown once, then counted (RepeatedLines). Whatever
// the plug-in writes never reaches kvhost's results.
//
// While any PluginLines lives, descriptors 1 and 2 of the process point at a pipe of its own
// (set up with the first, given back with the last): nothing is redirected around a call. What
// the calls into one device leave in the pipe is read without waiting, in one read when there
// is little: right after a call (PluginCall), or, for the many calls of a cycle's exchanges,
// once they are done (Said::when_collected, then collect()); and before any call into another
// device, so that each line is said about its own unit. The pipe never blocks the plug-in: a
// write beyond its 64 KiB fails instead, and the streams go on. kvhost's own lines go to a
// copy of standard error taken before (LogWriter), its results to a copy of standard output
// (ProgramOutput), and a terminal's progress to standard_error(): none of them lands in the
// pipe. Another thread's direct writes on descriptor 1 or 2 would, and be said as the
// plug-in's.
class PluginLines {
 public:
  explicit PluginLines(Log log);
  // Drops what it hears: the lines of calls that belong to no unit (kvhost's check of a
  // plug-in as it loads it).
  PluginLines();
  ~PluginLines();  // what its calls left, and the counts not shown yet
  PluginLines(const PluginLines&) = delete;
  PluginLines& operator=(const PluginLines&) = delete;

  // Says what its calls have left in the pipe (those of Said::when_collected).
  void collect();
  // The counts of lines whose hour is over: asked once a cycle.
  void tick();

 private:
  friend class PluginCall;
  // Says each line of `text` once (see above); the pipe's lock is held.
  void said(const std::string& text);
  // Points the standard descriptors at the pipe for as long as any PluginLines lives.
  void take_pipe();

  Log log;
  RepeatedLines repeated;
  bool said_on_log = false;
};

// One call into a device, with its output caught for `lines` (nothing is caught without).
class PluginCall {
 public:
  enum class Said {
    after_the_call,  // read right after the call
    when_collected,  // left in the pipe for PluginLines::collect() (or the next reading)
  };
  explicit PluginCall(PluginLines* lines, Said said = Said::after_the_call);
  ~PluginCall();
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

 private:
  PluginLines* lines;
  Said when;
};

// The process's standard error as it was before the plug-in's output was caught: where kvhost
// writes what belongs on a terminal (a command's progress). Descriptor 2 while nothing is
// caught.
int standard_error();

}  // namespace kv::app

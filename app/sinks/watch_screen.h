#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/base/log.h"
#include "app/base/program_output.h"
#include "app/sinks/cycle_sink.h"
#include "app/sinks/unit_watch.h"

typedef struct screen SCREEN;

namespace kv::app {

// kvhost watch on a pipe or file: one line per cycle on standard output, the local time, each
// unit and the line's figures.
class WatchLines : public CycleSink {
 public:
  explicit WatchLines(ProgramOutput& output) : out(output) {}
  bool cycle_completed(const CompletedCycle& cycle) override;
  void cycle_ended(const CycleEnd& end) override;
  void unit_availability(const std::string& unit, bool online) override;

 private:
  ProgramOutput& out;
  WatchModel model;
  bool output_gone = false;
};

// While it lives, kvhost's lines (`log`) and whatever else is written to standard output or
// error are kept instead of breaking into the screen: the latest lines are shown on it, and
// the last of them are written to standard error at the end.
class ErrorCapture {
 public:
  explicit ErrorCapture(LogWriter& log);
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  std::deque<std::string> latest() const;

 private:
  void drain(int fd);

  LogWriter& log;
  int log_fd = -1;  // where the log went before
  int saved_error = -1;
  int saved_output = -1;
  int write_end = -1;
  std::thread reader;
  mutable std::mutex lock;
  std::deque<std::string> lines;
  std::string partial;
};

// kvhost watch on a terminal: a screen redrawn after each cycle (ncurses).
class WatchScreen : public CycleSink {
 public:
  // kvhost's lines on `log` are kept meanwhile (ErrorCapture).
  WatchScreen(ProgramOutput& output, LogWriter& log);
  ~WatchScreen() override;
  WatchScreen(const WatchScreen&) = delete;
  WatchScreen& operator=(const WatchScreen&) = delete;

  bool cycle_completed(const CompletedCycle& cycle) override;
  void cycle_ended(const CycleEnd& end) override;
  void unit_availability(const std::string& unit, bool online) override;

 private:
  void draw();

  WatchModel model;
  std::unique_ptr<ErrorCapture> errors;
  std::FILE* terminal = nullptr;
  SCREEN* screen = nullptr;
};

}  // namespace kv::app

#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

 private:
  ProgramOutput& out;
  WatchModel model;
  bool output_gone = false;
};

// While it lives, what is written to standard error (kvhost's lines, the plug-in's) is kept
// instead of breaking into the screen: the latest lines are shown on it, and all that is kept
// is written to standard error at the end.
class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  std::deque<std::string> latest() const;

 private:
  void drain(int fd);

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
  explicit WatchScreen(ProgramOutput& output);
  ~WatchScreen() override;
  WatchScreen(const WatchScreen&) = delete;
  WatchScreen& operator=(const WatchScreen&) = delete;

  bool cycle_completed(const CompletedCycle& cycle) override;
  void cycle_ended(const CycleEnd& end) override;

 private:
  void draw();

  WatchModel model;
  std::unique_ptr<ErrorCapture> errors;
  std::FILE* terminal = nullptr;
  SCREEN* screen = nullptr;
};

}  // namespace kv::app

#include "app/host/plugin_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>

// Where a sanitizer writes its reports (the sanitizers' own interface; absent in other builds).
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace kv::app {
namespace {

// Read in pieces; a piece read short has emptied the pipe.
constexpr std::size_t kReadPiece = 4096;

// The pipe that descriptors 1 and 2 point at while any PluginLines lives.
struct CapturePipe {
  std::mutex lock;  // what follows, and one caught call at a time in the process
  int users = 0;    // the PluginLines alive
  int read_end = -1;
  int write_end = -1;  // -1: nothing is caught
  int saved_output = -1;
  std::atomic<int> saved_error{-1};
  PluginLines* owner = nullptr;  // whose calls may have left output in the pipe
};

CapturePipe& capture_pipe() {
  static CapturePipe pipe;
  return pipe;
}

// A call made while one is caught (none in kvhost) is part of the outer one.
thread_local bool catching = false;

void close_if_open(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A sanitizer's report goes to standard error as it is, not into the pipe, where a process
// that stops on it would lose it.
void report_sanitizer_findings_to(int fd) {
  if (__sanitizer_set_report_fd != nullptr) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  }
}

// Points descriptors 1 and 2 at a new pipe, both ends non-blocking; nothing when it cannot.
void set_up(CapturePipe& pipe) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // What was written before belongs where it was going (standard error keeps nothing back).
  std::fflush(stdout);
  pipe.saved_output = fcntl(1, F_DUPFD_CLOEXEC, 3);
  int saved_error = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (pipe.saved_output < 0 || saved_error < 0 || dup2(ends[1], 1) < 0 || dup2(ends[1], 2) < 0) {
    if (pipe.saved_output >= 0) dup2(pipe.saved_output, 1);
    if (saved_error >= 0) dup2(saved_error, 2);
    close_if_open(pipe.saved_output);
    close_if_open(saved_error);
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  pipe.read_end = ends[0];
  pipe.write_end = ends[1];
  pipe.saved_error = saved_error;
  report_sanitizer_findings_to(saved_error);
}

void give_back(CapturePipe& pipe) {
  if (pipe.write_end < 0) return;
  std::fflush(stdout);
  dup2(pipe.saved_output, 1);
  dup2(pipe.saved_error, 2);
  report_sanitizer_findings_to(2);
  close_if_open(pipe.saved_output);
  int saved_error = pipe.saved_error.exchange(-1);
  close_if_open(saved_error);
  close_if_open(pipe.write_end);
  close_if_open(pipe.read_end);
}

// What the pipe holds, the plug-in's standard output flushed into it first; an empty pipe
// costs one read.
std::string taken(CapturePipe& pipe) {
  std::fflush(stdout);
  std::string text;
  char piece[kReadPiece];
  for (;;) {
    const ssize_t got = ::read(pipe.read_end, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(piece, static_cast<std::size_t>(got));
    if (static_cast<std::size_t>(got) < sizeof piece) break;
  }
  // A write that found the pipe full failed; the streams go on afterwards.
  if (!text.empty()) {
    std::clearerr(stdout);
    std::clearerr(stderr);
  }
  return text;
}

}  // namespace

PluginLines::PluginLines(Log unit_log) : log(std::move(unit_log)), said_on_log(true) {
  take_pipe();
}

PluginLines::PluginLines() {
  take_pipe();
}

void PluginLines::take_pipe() {
  CapturePipe& pipe = capture_pipe();
  const std::lock_guard<std::mutex> guard(pipe.lock);
  if (pipe.users++ == 0) set_up(pipe);
}

PluginLines::~PluginLines() {
  CapturePipe& pipe = capture_pipe();
  {
    const std::lock_guard<std::mutex> guard(pipe.lock);
    if (pipe.owner == this) {
      said(taken(pipe));
      pipe.owner = nullptr;
    }
    if (--pipe.users == 0) give_back(pipe);
  }
  for (const std::string& line : repeated.finish(RepeatedLines::Clock::now())) log.info(line);
}

void PluginLines::collect() {
  CapturePipe& pipe = capture_pipe();
  const std::lock_guard<std::mutex> guard(pipe.lock);
  if (pipe.owner == this && pipe.write_end >= 0) said(taken(pipe));
}

void PluginLines::tick() {
  const std::lock_guard<std::mutex> guard(capture_pipe().lock);
  if (repeated.empty()) return;
  for (const std::string& line : repeated.due(RepeatedLines::Clock::now())) log.info(line);
}

void PluginLines::said(const std::string& text) {
  if (text.empty() || !said_on_log) return;
  const RepeatedLines::Clock::time_point now = RepeatedLines::Clock::now();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty()) continue;
    for (const std::string& shown : repeated.seen(line, now)) log.info(shown);
  }
}

PluginCall::PluginCall(PluginLines* caught, Said said) : lines(caught), when(said) {
  if (lines == nullptr || catching) {
    lines = nullptr;
    return;
  }
  CapturePipe& pipe = capture_pipe();
  pipe.lock.lock();
  if (pipe.write_end < 0) {
    pipe.lock.unlock();
    lines = nullptr;
    return;
  }
  // What another device's calls left is theirs.
  if (pipe.owner != lines && pipe.owner != nullptr) pipe.owner->said(taken(pipe));
  pipe.owner = lines;
  catching = true;
}

PluginCall::~PluginCall() {
  if (lines == nullptr) return;
  CapturePipe& pipe = capture_pipe();
  if (when == Said::after_the_call) lines->said(taken(pipe));
  catching = false;
  pipe.lock.unlock();
}

int standard_error() {
  const int saved = capture_pipe().saved_error;
  return saved >= 0 ? saved : 2;
}

}  // namespace kv::app

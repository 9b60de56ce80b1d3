#include "app/host/plugin_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace kv::app {
namespace {

// What one call may leave: the pipe's own capacity, read in pieces.
constexpr std::size_t kReadPiece = 4096;

// The pipe that descriptors 1 and 2 point at during a call, both ends non-blocking.
struct CapturePipe {
  CapturePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_end = ends[0];
    write_end = ends[1];
    const int size = fcntl(read_end, F_GETPIPE_SZ);
    capacity = size > 0 ? static_cast<std::size_t>(size) : 4096;
  }
  int read_end = -1;
  int write_end = -1;
  std::size_t capacity = 0;
  std::mutex calls;  // one call caught at a time in the process
};

CapturePipe& capture_pipe() {
  static CapturePipe pipe;
  return pipe;
}

// A call made while one is caught (none in kvhost) is part of the outer one.
thread_local bool catching = false;

std::string drained(int fd) {
  std::string text;
  char piece[kReadPiece];
  for (;;) {
    const ssize_t got = ::read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(piece, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

PluginLines::PluginLines(Log unit_log) : log(std::move(unit_log)), said_on_log(true) {}

PluginLines::~PluginLines() {
  for (const std::string& line : repeated.finish(RepeatedLines::Clock::now())) log.info(line);
}

void PluginLines::tick() {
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

PluginCall::PluginCall(PluginLines* caught) : lines(caught) {
  CapturePipe& pipe = capture_pipe();
  if (lines == nullptr || catching || pipe.write_end < 0) {
    lines = nullptr;
    return;
  }
  pipe.calls.lock();
  // What was written before belongs where it was going (standard error keeps nothing back).
  std::fflush(stdout);
  saved_output = fcntl(1, F_DUPFD_CLOEXEC, 3);
  saved_error = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved_output < 0 || saved_error < 0 || dup2(pipe.write_end, 1) < 0 ||
      dup2(pipe.write_end, 2) < 0) {
    if (saved_output >= 0) {
      dup2(saved_output, 1);
      ::close(saved_output);
    }
    if (saved_error >= 0) {
      dup2(saved_error, 2);
      ::close(saved_error);
    }
    pipe.calls.unlock();
    lines = nullptr;
    return;
  }
  catching = true;
}

PluginCall::~PluginCall() {
  if (lines == nullptr) return;
  CapturePipe& pipe = capture_pipe();
  std::fflush(stdout);
  dup2(saved_output, 1);
  dup2(saved_error, 2);
  ::close(saved_output);
  ::close(saved_error);
  const std::string text = drained(pipe.read_end);
  // A write that found the pipe full failed; the streams go on afterwards.
  if (text.size() + kReadPiece >= pipe.capacity) {
    std::clearerr(stdout);
    std::clearerr(stderr);
  }
  catching = false;
  pipe.calls.unlock();
  lines->said(text);
}

}  // namespace kv::app

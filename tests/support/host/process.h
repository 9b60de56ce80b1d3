#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kv::test {

struct ProcessResult {
  int status = -1;  // the exit status; 128 + N after signal N; -1 when it had to be killed
  std::string out;
  std::string err;
};

// A child process with its standard output and error read through pipes and standard input
// from /dev/null. Killed and reaped if still running when destroyed.
class Process {
 public:
  explicit Process(const std::vector<std::string>& argv);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The next line of standard output, without its newline; nothing on end of output or
  // when none comes within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  void send_signal(int signal);
  pid_t id() const { return pid; }
  // Reads until the child ends, killing it after `timeout`.
  ProcessResult wait(std::chrono::milliseconds timeout);

 private:
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  std::string out;
  std::string err;
  std::size_t out_taken = 0;
};

ProcessResult run(const std::vector<std::string>& argv,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The command line that runs the built kvhost (through the emulator of a cross build).
std::vector<std::string> kvhost(const std::vector<std::string>& arguments);

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);

// kvhost's standard error with each log line's local time ("2026-12-18 16:40:01 ") in front
// written as "kvhost: ": for matching lines by what they say.
std::string as_kvhost_lines(const std::string& text);

}  // namespace kv::test

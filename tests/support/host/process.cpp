/*
 * Runs a child program and collects its output for tests. The parent keeps the read ends of two
 * pipes, and pump() moves what arrives into two strings for both read_line() and wait(). Reading
 * both pipes together keeps a child from blocking on a full one while the other is awaited. A
 * negative descriptor marks an ended pipe, and a negative pid a child already reaped.
 */
#include "tests/support/host/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

// Exit 3 gives 3; death by SIGKILL, signal 9, gives 137.
int status_of(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

// The first item must be the program's path, as execv does not search PATH. Close-on-exec keeps
// the pipe ends out of other children; dup2 clears it on the copies the child needs.
Process::Process(const std::vector<std::string>& argv) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The pointers refer to the caller's strings, and execv needs the null at the end.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the parent.
    _exit(127);
  }
  // While the parent held a write end, its reads would never see the end of the pipe.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd = out_pipe[0];
  err_fd = err_pipe[0];
  if (pid < 0) throw std::runtime_error("fork failed");
}

Process::~Process() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
}

// Reads what is there, waiting up to `timeout` for something; false when both pipes ended.
bool Process::pump(std::chrono::milliseconds timeout) {
  // poll ignores negative descriptors, so an ended pipe can keep its place.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  const int open_pipes = (out_fd >= 0) + (err_fd >= 0);
  if (open_pipes == 0) return false;
  const int ready = poll(fds, 2, static_cast<int>(timeout.count()));
  // A timeout or an interrupted poll is no end of output; callers watch their own deadlines.
  if (ready <= 0) return true;
  char buffer[4096];
  for (pollfd& fd : fds) {
    if (fd.fd < 0 || fd.revents == 0) continue;
    const ssize_t got = read(fd.fd, buffer, sizeof buffer);
    std::string& sink = fd.fd == out_fd ? out : err;
    if (got > 0) {
      sink.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      close(fd.fd);
      (fd.fd == out_fd ? out_fd : err_fd) = -1;
    }
  }
  return true;
}

// Text stays in `out` and out_taken marks how much was handed out. A last line without a newline
// is not returned here but is left for wait().
std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t newline = out.find('\n', out_taken);
    if (newline != std::string::npos) {
      std::string line = out.substr(out_taken, newline - out_taken);
      out_taken = newline + 1;
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_fd < 0 || !pump(left)) return std::nullopt;
  }
}

void Process::send_signal(int signal) {
  // After wait() pid is -1, and kill(-1, ...) would signal every process the user may reach.
  if (pid > 0) kill(pid, signal);
}

// The end of both pipes is the sign that the child is done, so anything that inherited them also
// delays the return.
ProcessResult Process::wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  ProcessResult result;
  while (out_fd >= 0 || err_fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pump(left);
  }
  int raw = 0;
  if (out_fd >= 0 || err_fd >= 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
    result.status = -1;
  } else {
    waitpid(pid, &raw, 0);
    result.status = status_of(raw);
  }
  // Keeps the destructor from killing an unrelated process that has since received the same pid.
  pid = -1;
  // Lines already taken by read_line() are not repeated.
  result.out = out.substr(out_taken);
  result.err = err;
  return result;
}

ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  Process process(argv);
  return process.wait(timeout);
}

std::vector<std::string> kvhost(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv;
  for (const char* item : kEmulator) {
    if (*item != '\0') argv.emplace_back(item);  // the list ends with an empty item
  }
  argv.emplace_back(kKvhostPath);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// A final newline adds no empty line, but empty lines in between are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// In the shape, d stands for a digit and other characters must match exactly. "2026-12-18 16:40:01
// ready" becomes "kvhost: ready"; lines without a stamp stay as they are, and each result line
// ends in a newline.
std::string as_kvhost_lines(const std::string& text) {
  static const std::string shape = "dddd-dd-dd dd:dd:dd ";
  std::string result;
  for (const std::string& line : lines_of(text)) {
    bool stamped = line.size() >= shape.size();
    for (std::size_t i = 0; stamped && i < shape.size(); ++i) {
      const char c = line[i];
      stamped = shape[i] == 'd' ? c >= '0' && c <= '9' : c == shape[i];
    }
    result += (stamped ? "kvhost: " + line.substr(shape.size()) : line) + "\n";
  }
  return result;
}

}  // namespace kv::test

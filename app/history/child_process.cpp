/*
 * Runs a program with a given text on its standard input and collects what it prints. run_child
 * spawns the child on three pipes, serves them all from one poll loop until each is closed, and
 * only then waits for the exit status. They must be served together: a child blocked on a full
 * output pipe stops reading its input, and both sides would wait for ever. run_child makes no PATH
 * search, so a bare name goes through find_program first.
 */
#include "app/history/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace kv::app {
namespace {

constexpr std::size_t kMostErrors = 64 * 1024;

// Appends what `fd` has to `kept` up to `most` bytes; false at its end (or on an error).
bool take(int fd, std::string& kept, std::size_t most, bool& cut) {
  char buffer[65536];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  // Nothing was lost, so the pipe stays open and is polled again.
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) return false;
  // Reading goes on past the limit so that the child does not block on a full pipe. With most 10,
  // 8 bytes kept and 5 read, room is 2: two bytes are appended and cut is set. Output that just
  // fits is not cut.
  const std::size_t room = most > kept.size() ? most - kept.size() : 0;
  const std::size_t n = static_cast<std::size_t>(got);
  kept.append(buffer, std::min(room, n));
  cut = cut || n > room;
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t from = 0;
  // The test is <= so that an empty last entry counts: for "/usr/bin:" from becomes 9, the size,
  // and the empty folder is tried as the current one.
  while (from <= folders.size()) {
    const std::size_t colon = std::min(folders.find(':', from), folders.size());
    const std::string folder = folders.substr(from, colon - from);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    from = colon + 1;
  }
  return {};
}

ChildOutcome run_child(const std::vector<std::string>& argv, const std::string& input,
                       std::size_t most_output) {
  ChildOutcome outcome;
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of the child, except the copies that dup2 makes as 0, 1
  // and 2.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    outcome.spawn_error = errno;
    for (int* fds : {in_pipe, out_pipe, err_pipe}) {
      close_fd(fds[0]);
      close_fd(fds[1]);
    }
    return outcome;
  }
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The child gets the default SIGPIPE and an empty signal mask, whatever ours are.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, arguments[0], &actions, &attributes, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must drop the child's ends: while it held a write end itself, reading that pipe
  // would never come to an end.
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (spawned != 0) {
    close_fd(in_pipe[1]);
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    outcome.spawn_error = spawned;
    return outcome;
  }

  // A child that stops reading early says why on standard error; its exit status tells.
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  struct sigaction previous {};
  sigaction(SIGPIPE, &ignored, &previous);
  // A blocking write of a long input could stall here while the child waits for its output to be
  // read.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  std::size_t sent = 0;
  if (input.empty()) close_fd(in_pipe[1]);
  bool err_cut = false;
  while (in_pipe[1] >= 0 || out_pipe[0] >= 0 || err_pipe[0] >= 0) {
    // poll passes over negative descriptors, so a closed pipe can keep its place in the array.
    pollfd descriptors[3] = {
        {in_pipe[1], POLLOUT, 0}, {out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    if (::poll(descriptors, 3, -1) < 0 && errno != EINTR) break;
    if (in_pipe[1] >= 0 && descriptors[0].revents != 0) {
      const ssize_t written = ::write(in_pipe[1], input.data() + sent, input.size() - sent);
      if (written > 0) sent += static_cast<std::size_t>(written);
      // Closing the pipe is what tells the child that its input is complete. A child that has gone
      // away (EPIPE) closes it too, and the loop goes on reading its output.
      if ((written < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
        close_fd(in_pipe[1]);
      }
    }
    if (out_pipe[0] >= 0 && descriptors[1].revents != 0 &&
        !take(out_pipe[0], outcome.out, most_output, outcome.out_cut)) {
      close_fd(out_pipe[0]);
    }
    if (err_pipe[0] >= 0 && descriptors[2].revents != 0 &&
        !take(err_pipe[0], outcome.err, kMostErrors, err_cut)) {
      close_fd(err_pipe[0]);
    }
  }
  for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) {
    if (fd >= 0) ::close(fd);
  }
  sigaction(SIGPIPE, &previous, nullptr);

  int status = 0;
  // Reaps the child, so that it does not stay a zombie. If that fails, status keeps its -1; a
  // child killed by SIGKILL (9) gives 137.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return outcome;
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

}  // namespace kv::app

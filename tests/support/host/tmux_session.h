#pragma once

#include <string>
#include <vector>

namespace kv::test {

inline constexpr const char* kTmux = "/usr/bin/tmux";

// The shell words of a command line, each quoted.
std::string shell_line(const std::vector<std::string>& words);

// A shell `command` on a terminal of 120 × 40 in a tmux server of the test's own, ended with
// it: what it shows, and keys typed to it.
class TmuxSession {
 public:
  explicit TmuxSession(const std::string& command);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  std::string screen() const;
  void keys(const std::string& keys) const;

  bool started = false;

 private:
  std::string name;
};

}  // namespace kv::test

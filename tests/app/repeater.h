#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "sim/background_simulator.h"
#include "sim/pseudo_terminal.h"

namespace kv::test {

// A repeater or gateway between a master and the background simulator that passes one answer
// twice: the answer numbered `repeated` (from 1, counted over the whole run) goes to the master
// again `gap_ms` after the first copy. Every answer is passed on `pace_ms` after it came, as a
// slow line would; everything else passes unchanged. On a pseudo-terminal
// the master opens port(); over TCP it connects to 127.0.0.1 at tcp_port() (one connection at
// a time, each passed to a new connection to the simulator).
class Repeater {
 public:
  Repeater(const sim::BackgroundSimulator& simulator, sim::Transport transport, int repeated,
           int gap_ms, int pace_ms);
  ~Repeater();
  Repeater(const Repeater&) = delete;
  Repeater& operator=(const Repeater&) = delete;

  const std::string& port() const { return master_side.pts_path(); }
  int tcp_port() const { return listen_port; }
  // How many answers went to the master, the repeated copy not counted.
  int answers() const { return answer_count.load(); }
  bool repeated_once() const { return repeated_copy_sent.load(); }

 private:
  void run();
  int open_upstream() const;

  const sim::BackgroundSimulator& target;
  sim::Transport over;
  int repeated_answer;
  int gap;
  int pace;
  sim::PseudoTerminal master_side;
  int listener = -1;
  int listen_port = 0;
  int stop_pipe[2] = {-1, -1};
  std::atomic<int> answer_count{0};
  std::atomic<bool> repeated_copy_sent{false};
  std::thread worker;
};

}  // namespace kv::test

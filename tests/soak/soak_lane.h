#pragma once

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/host/host_session.h"
#include "sim/background_simulator.h"
#include "tests/support/host/session_support.h"

namespace kv::test {

struct LaneFigures {
  int cycles = 0;
  int completed = 0;  // published
  int failed = 0;     // stopped at a lost answer: nothing published
  int commands = 0;
  int confirmed = 0;
  int not_confirmed = 0;
  int no_answer = 0;
  int view_fetches = 0;
  int simulator_requests = 0;
};

// One device of the plug-in on a simulator of its own that drops and corrupts answers.
//
// The soak's commands switch the unit and write the two set points, nothing else. So a record
// published after a complete cycle equals the reference record of a fault-free cycle, except
// for the unit's on/off state (coil 176 at offset 639, which the unit mirrors in coil 128 at
// offset 4 and register 276 at 642..643) and the set points (register 39 at 375..376,
// register 40 at 377..378). On/off is read by the first and by the last two reads of a cycle:
// a record assembled from two cycles around a switch shows them disagreeing. Each of these
// values must be one the unit can hold: the last one seen, or one written since (a command
// without a confirmation may or may not have reached the unit).
class SoakLane {
 public:
  SoakLane(int index, const std::vector<unsigned char>& reference);
  ~SoakLane();

  // Runs `cycles` polling cycles with `commands` commands spread among them.
  void run(int cycles, int commands);
  // Stops the simulator and checks its final state against what the lane expects.
  void finish();

  const LaneFigures& figures() const { return counts; }
  // Every broken expectation, as one line each.
  const std::vector<std::string>& problems() const { return found; }

 private:
  struct Planned;

  Planned plan_command();
  void command();
  void check_record(const std::vector<unsigned char>& record);
  void problem(const std::string& text);

  int lane;
  std::vector<unsigned char> reference;
  std::unique_ptr<sim::BackgroundSimulator> simulator;
  std::unique_ptr<app::HostSession> session;
  std::mt19937 random;
  std::set<unsigned> possible_on;
  std::set<unsigned> possible_humidity;
  std::set<unsigned> possible_temperature;
  LaneFigures counts;
  std::vector<std::string> found;
};

// The record of one complete cycle against a simulator without faults.
std::vector<unsigned char> reference_record();

}  // namespace kv::test

#pragma once

#include <vector>

#include "bench/quiet_host.h"

namespace kv::bench {

// Each case does its work once per run(). run() lives in its own translation unit and leaves
// its results in the object, so the optimiser can neither fold nor drop the work.

// One full polling cycle: RefreshStatus, then the 48 answers through process_payload; the
// 48th completes the cycle (RoundDone with host services that do nothing).
class PollingCycle {
 public:
  PollingCycle();
  void run();
  QuietDevice host;
};

// The completion alone, as the 48th answer runs it: RoundDone with host services that do
// nothing. Not a goal of its own; it shows how much of a cycle the completion takes.
class CycleCompletion {
 public:
  CycleCompletion();
  void run();
  QuietDevice host;
};

// A rebuild of the existing view for a new update_time (code 803 after a completed cycle),
// alternating between two records of varied values.
class Rebuild {
 public:
  Rebuild();
  void run();
  QuietDevice host;

 private:
  unsigned runs = 0;
};

// Code 801 between cycles: the view has not changed since the last export.
class Export801 {
 public:
  Export801();
  void run();
  QuietDevice host;
  std::vector<char> out;
  int length = 0;
};

// The first code 801 after a completed cycle, on a device that is only ever asked for 801:
// the text written straight from the record, then copied.
class Export801AfterCycle {
 public:
  Export801AfterCycle();
  void run();
  QuietDevice host;
  std::vector<char> out;
  int length = 0;

 private:
  unsigned runs = 0;
};

// The same once code 803 has handed out the live view: rebuild, serialise, copy.
class Export801AfterCycleHandedOut {
 public:
  Export801AfterCycleHandedOut();
  void run();
  QuietDevice host;
  std::vector<char> out;
  int length = 0;

 private:
  unsigned runs = 0;
};

// Code 803 between cycles.
class Fetch803 {
 public:
  Fetch803();
  void run();
  QuietDevice host;
  Json::Value* view = nullptr;
};

// Room for any text of the view.
constexpr int kTextCapacity = 1 << 16;

}  // namespace kv::bench

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kv::app {

// One thread for the web's slow work (checking a password, reading the history), so that the
// server's thread never waits for it. It holds a few jobs at most; the rest are refused.
class BackgroundWork {
 public:
  static constexpr std::size_t kMostJobs = 4;

  BackgroundWork();
  // Jobs not yet started are dropped; the one under way is waited for.
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // False when the queue is full: the job is not run.
  bool run(std::function<void()> job);
  // A long job looks at this often and ends early once it is true.
  bool stopped() const { return stop_asked.load(); }

 private:
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::atomic<bool> stop_asked{false};
  std::thread thread;
};

}  // namespace kv::app

/*
 * Runs queued jobs one at a time, in the order given, on its own thread. The mutex guards the
 * queue and `stopping`; `stop_asked` is atomic because a running job reads it without the lock.
 */
#include "app/web/background_work.h"

#include "app/web/quiet_thread.h"

namespace kv::app {

BackgroundWork::BackgroundWork() {
  thread = quiet_thread("kvhost-webwork", [this] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !jobs.empty(); });
      if (stopping) return;
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      // Unlocked, so that run() can queue more during a long job.
      lock.unlock();
      job();
      lock.lock();
    }
  });
}

BackgroundWork::~BackgroundWork() {
  stop_asked = true;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    jobs.clear();
  }
  wake.notify_one();
  thread.join();
}

bool BackgroundWork::run(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    // The job under way has left the queue, so four more can wait behind it.
    if (jobs.size() >= kMostJobs) return false;
    jobs.push_back(std::move(job));
  }
  wake.notify_one();
  return true;
}

}  // namespace kv::app

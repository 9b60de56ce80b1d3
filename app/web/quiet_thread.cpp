/*
 * Starts a named thread with three signals blocked, then gives the caller its former mask back.
 */
#include "app/web/quiet_thread.h"

#include <pthread.h>
#include <signal.h>

namespace kv::app {

std::thread quiet_thread(const char* name, std::function<void()> work) {
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  // A new thread inherits its creator's mask, so the blocking must precede the construction.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  std::thread thread(std::move(work));
  pthread_setname_np(thread.native_handle(), name);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace kv::app

/*
 * Builds events and a re-entrant mutex from a plain mutex, a condition variable and a little
 * state. Each wait tests that state under the lock, so a signal or release that comes before the
 * wait is not lost. SetEvent and Release change the state under the same lock and wake waiters
 * after dropping it.
 */
#include "platform/sync.h"

#include <chrono>

namespace halvo {

namespace {

// Waits on cv until ready() holds or the time-out passes; returns ready().
template <typename Ready>
bool WaitUntilReady(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t timeout_ms,
                    Ready ready) {
  if (WaitsWithoutLimit(timeout_ms)) {
    cv.wait(lock, ready);
    return true;
  }
  // The predicate is tested again after each wake-up, so a spurious one does not end the wait
  // early, and once more at the time-out.
  return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
}

}  // namespace

void TEvent::SetEvent() {
  {
    std::lock_guard lock(mutex_);
    signaled_ = true;
  }
  if (manual_reset_) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

void TEvent::ResetEvent() {
  std::lock_guard lock(mutex_);
  signaled_ = false;
}

TWaitResult TEvent::WaitFor(int64_t timeout_ms) {
  std::unique_lock lock(mutex_);
  if (!WaitUntilReady(changed_, lock, timeout_ms, [this] { return signaled_; })) {
    return TWaitResult::wrTimeout;
  }
  // Cleared under the same lock that saw it set, so one SetEvent lets just one waiter through;
  // several sets before a wait count as one.
  if (!manual_reset_) signaled_ = false;
  return TWaitResult::wrSignaled;
}

TWaitResult TMutex::WaitFor(int64_t timeout_ms) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return TWaitResult::wrSignaled;
  }
  if (!WaitUntilReady(released_, lock, timeout_ms, [this] { return depth_ == 0; })) {
    return TWaitResult::wrTimeout;
  }
  owner_ = self;
  depth_ = 1;
  return TWaitResult::wrSignaled;
}

bool TMutex::TryAcquire() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard lock(mutex_);
  if (depth_ > 0 && owner_ != self) return false;
  owner_ = self;
  ++depth_;
  return true;
}

void TMutex::Release() {
  {
    std::lock_guard lock(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
      throw ESyncError("Mutex released by a thread that does not hold it");
    }
    // Inner releases only lower the depth; waiters need it at 0.
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
  }
  released_.notify_one();
}

bool TMutex::HeldByCurrentThread() {
  std::lock_guard lock(mutex_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

}  // namespace halvo

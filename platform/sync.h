// Synchronisation objects: a re-entrant critical section, auto-reset and manual-reset events, a
// re-entrant mutex with timed waits, and a list guarded by its own lock.
//
// Time-outs are in milliseconds; 0 or less waits without limit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/exception.h"

namespace halvo {

enum class TWaitResult { wrSignaled, wrTimeout };

// A time-out beyond this (a century) waits without limit: the clock's deadline arithmetic would
// overflow on the largest values.
constexpr int64_t kLongestTimedWaitMs = int64_t{100} * 365 * 24 * 3600 * 1000;

// True when a wait of timeout_ms has no limit.
constexpr bool WaitsWithoutLimit(int64_t timeout_ms) {
  return timeout_ms <= 0 || timeout_ms > kLongestTimedWaitMs;
}

// Misuse of a synchronisation object, such as releasing a mutex the calling thread does not hold.
class ESyncError : public Exception {
 public:
  using Exception::Exception;
};

// A lock the owning thread may enter again; each Enter needs its Leave.
// Also BasicLockable/Lockable, so the standard guards work with it.
class TCriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex mutex_;
};

class TCriticalSectionGuard {
 public:
  explicit TCriticalSectionGuard(TCriticalSection& section) : section_(section) { section_.Enter(); }
  ~TCriticalSectionGuard() { section_.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

 private:
  TCriticalSection& section_;
};

// An event is signalled by SetEvent. A manual-reset event stays signalled, releasing every waiter,
// until ResetEvent; an auto-reset event releases one waiter and resets itself.
class TEvent {
 public:
  explicit TEvent(bool manual_reset = false, bool initially_signaled = false)
      : manual_reset_(manual_reset), signaled_(initially_signaled) {}

  void SetEvent();
  void ResetEvent();
  TWaitResult WaitFor(int64_t timeout_ms);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const bool manual_reset_;
  bool signaled_;
};

// A mutex owned by the thread that acquired it; that thread may acquire it again at once, and must
// release it as often as it acquired it. Release by any other thread raises ESyncError.
class TMutex {
 public:
  TMutex() = default;
  ~TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  TWaitResult WaitFor(int64_t timeout_ms);
  bool TryAcquire();
  void Release();
  // True when the calling thread holds the mutex.
  bool HeldByCurrentThread();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  int depth_ = 0;
};

// A vector whose every access runs under the list's lock. LockList hands out the vector together
// with the held lock; the lock is released when the returned object goes.
template <typename T>
class TThreadList {
 public:
  class TLocked {
   public:
    explicit TLocked(TThreadList& list) : guard_(list.lock_), items_(list.items_) {}
    std::vector<T>& operator*() { return items_; }
    std::vector<T>* operator->() { return &items_; }

   private:
    std::lock_guard<TCriticalSection> guard_;
    std::vector<T>& items_;
  };

  TLocked LockList() { return TLocked(*this); }

  void Add(const T& item) {
    TCriticalSectionGuard guard(lock_);
    items_.push_back(item);
  }
  // Removes the first item equal to item; returns whether there was one.
  bool Remove(const T& item) {
    TCriticalSectionGuard guard(lock_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (*it == item) {
        items_.erase(it);
        return true;
      }
    }
    return false;
  }
  size_t Count() {
    TCriticalSectionGuard guard(lock_);
    return items_.size();
  }
  void Clear() {
    TCriticalSectionGuard guard(lock_);
    items_.clear();
  }

 private:
  TCriticalSection lock_;
  std::vector<T> items_;
};

}  // namespace halvo

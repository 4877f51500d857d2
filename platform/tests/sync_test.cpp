/*
 * Exercises events, mutexes, critical sections and locked lists by running contenders through
 * std::async or std::jthread. Futures carry each worker's result back, so the checks on it run in
 * the test's own thread. A timeout of zero stands for a wait without limit, and the short timeout
 * is kept for waits that must fail or that succeed at once. Locks are tried from a second thread
 * because the owning thread may enter them again.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace halvo {
namespace {

// Short enough to keep the suite quick; no assertion depends on how long a wait really took.
constexpr int64_t kShortMs = 30;

TEST(Event, WaitTimesOutWhenNotSignaled) {
  for (bool manual : {false, true}) {
    TEvent event(manual, false);
    EXPECT_EQ(event.WaitFor(kShortMs), TWaitResult::wrTimeout) << "manual=" << manual;
  }
}

TEST(Event, SignalWakesAWaiterThatWaitsWithoutLimit) {
  // Zero, a negative value and values above kLongestTimedWaitMs must all leave the waiter pending
  // until the signal. If zero were a poll, a waiter that ran before SetEvent would report
  // wrTimeout.
  for (int64_t timeout : {int64_t{0}, int64_t{-1}, INT64_MAX, kLongestTimedWaitMs + 1}) {
    TEvent event;
    auto waiter = std::async(std::launch::async, [&] { return event.WaitFor(timeout); });
    // This may run before or after the waiter blocks. Both orders pass because a set event stays
    // signaled until a wait consumes it.
    event.SetEvent();
    EXPECT_EQ(waiter.get(), TWaitResult::wrSignaled) << "timeout=" << timeout;
  }
}

TEST(Event, AutoResetReleasesOneWaitAndResets) {
  TEvent event(false, true);
  // The event starts signaled. This wait consumes that state, which is why the same call on the
  // next line times out.
  EXPECT_EQ(event.WaitFor(kShortMs), TWaitResult::wrSignaled);
  EXPECT_EQ(event.WaitFor(kShortMs), TWaitResult::wrTimeout);

  // One SetEvent satisfies exactly one of two waiters, whatever their timing.
  auto a = std::async(std::launch::async, [&] { return event.WaitFor(300); });
  auto b = std::async(std::launch::async, [&] { return event.WaitFor(300); });
  event.SetEvent();
  // Each comparison adds 0 or 1. A sum of 2 would mean the event did not reset, and 0 would mean
  // the signal was lost.
  int signaled = (a.get() == TWaitResult::wrSignaled) + (b.get() == TWaitResult::wrSignaled);
  EXPECT_EQ(signaled, 1);
}

TEST(Event, ManualResetStaysSignaledForEveryWaiterUntilReset) {
  TEvent event(true, false);
  std::vector<std::future<TWaitResult>> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] { return event.WaitFor(0); }));
  }
  event.SetEvent();
  for (auto& w : waiters) EXPECT_EQ(w.get(), TWaitResult::wrSignaled);
  // Four waits have already succeeded, so this fifth one shows that waiting does not consume a
  // manual-reset signal.
  EXPECT_EQ(event.WaitFor(kShortMs), TWaitResult::wrSignaled);
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(kShortMs), TWaitResult::wrTimeout);
}

TEST(Mutex, OwnerReentersOthersWaitUntilFullyReleased) {
  TMutex mutex;
  ASSERT_EQ(mutex.WaitFor(0), TWaitResult::wrSignaled);
  ASSERT_EQ(mutex.WaitFor(kShortMs), TWaitResult::wrSignaled);  // re-entry succeeds at once
  EXPECT_TRUE(mutex.HeldByCurrentThread());

  // Ownership belongs to a thread, so each call starts a new one. It releases what it acquires,
  // since a mutex left held by a finished thread would spoil later checks.
  auto other = [&] {
    return std::async(std::launch::async, [&] {
      TWaitResult r = mutex.WaitFor(kShortMs);
      if (r == TWaitResult::wrSignaled) mutex.Release();
      return r;
    });
  };
  EXPECT_EQ(other().get(), TWaitResult::wrTimeout);
  // Two acquisitions need two releases: the count goes from 2 to 1 here, and the other thread is
  // still kept out.
  mutex.Release();
  EXPECT_EQ(other().get(), TWaitResult::wrTimeout);  // still held once
  mutex.Release();
  EXPECT_FALSE(mutex.HeldByCurrentThread());
  EXPECT_EQ(other().get(), TWaitResult::wrSignaled);
}

TEST(Mutex, ReleaseByAThreadThatDoesNotHoldItIsRefused) {
  TMutex mutex;
  EXPECT_THROW(mutex.Release(), ESyncError);
  ASSERT_TRUE(mutex.TryAcquire());
  auto foreign = std::async(std::launch::async, [&] {
    bool refused = false;
    try {
      mutex.Release();
    } catch (const ESyncError&) {
      refused = true;
    }
    // The refused Release must also leave ownership alone. If it had freed the mutex, this
    // TryAcquire would succeed.
    return std::make_pair(refused, mutex.TryAcquire());
  });
  auto [refused, acquired] = foreign.get();
  EXPECT_TRUE(refused);
  EXPECT_FALSE(acquired);
  mutex.Release();
  EXPECT_THROW(mutex.Release(), ESyncError);
}

TEST(Mutex, WaiterWithoutLimitGetsTheMutexWhenReleased) {
  for (int64_t timeout : {int64_t{0}, INT64_MAX}) {
    TMutex mutex;
    ASSERT_TRUE(mutex.TryAcquire());
    std::atomic<bool> acquired{false};
    auto waiter = std::async(std::launch::async, [&] {
      TWaitResult r = mutex.WaitFor(timeout);
      // Set whatever the wait returned, so a wait that ends early with a timeout is noticed too.
      acquired = true;
      if (r == TWaitResult::wrSignaled) mutex.Release();
      return r;
    });
    EXPECT_FALSE(acquired.load());  // cannot have it: this thread holds it
    mutex.Release();
    EXPECT_EQ(waiter.get(), TWaitResult::wrSignaled) << timeout;
  }
}

TEST(CriticalSection, ReentrantAndExclusive) {
  TCriticalSection section;
  // The get() call blocks until the attempt is over, so the lambda yields a plain bool and no
  // attempt overlaps the next check.
  auto try_elsewhere = [&] {
    return std::async(std::launch::async,
                      [&] {
                        bool got = section.TryEnter();
                        if (got) section.Leave();
                        return got;
                      })
        .get();
  };
  {
    TCriticalSectionGuard outer(section);
    // A second guard on the same thread must not deadlock. Both leave at the end of the block, and
    // only then can another thread enter.
    TCriticalSectionGuard inner(section);
    EXPECT_FALSE(try_elsewhere());
  }
  EXPECT_TRUE(try_elsewhere());
}

TEST(ThreadList, ConcurrentAddsAreAllKept) {
  TThreadList<int> list;
  constexpr int kThreads = 4, kEach = 500;
  {
    // The jthread destructors join at the end of this block, so the count below is read after the
    // last Add.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it. Thread t adds t * 500 to t * 500 +
      // 499, so the values 0 to 1999 are distinct.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) list.Add(t * kEach + i);
      });
    }
  }
  ASSERT_EQ(list.Count(), size_t{kThreads * kEach});
  auto locked = list.LockList();
  std::vector<bool> seen(kThreads * kEach);
  for (int v : *locked) seen[v] = true;
  // A right count alone could hide one lost item and one duplicate. Marking each value shows that
  // every one arrived.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kThreads * kEach);
}

TEST(ThreadList, RemoveTakesTheFirstEqualItem) {
  TThreadList<int> list;
  for (int v : {1, 2, 1}) list.Add(v);
  EXPECT_TRUE(list.Remove(1));
  EXPECT_FALSE(list.Remove(3));
  auto locked = list.LockList();
  // Removing the last 1 instead of the first would leave {1, 2}.
  EXPECT_EQ(*locked, (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace halvo

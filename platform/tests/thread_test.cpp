/*
 * Checks how a thread body's Wait ends: by its interval, by a wake or by termination. Events put
 * the owner and the body in a fixed order, and the body records its results in locals captured by
 * reference. The owner reads those locals after the thread is joined or destroyed, or after the
 * body has signaled.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/sync.h"

namespace halvo {
namespace {

TEST(Thread, DestructionEndsABodyThatWaitsWithoutLimit) {
  std::vector<TThreadWaitResult> results;
  TEvent started(true);
  {
    TThread thread([&](TThread& self) {
      started.SetEvent();
      // Termination stays in force once requested: it ends this wait and also the one that starts
      // after it.
      results.push_back(self.Wait(0));
      results.push_back(self.Wait(INT64_MAX));
    });
    started.WaitFor(0);
  }  // would hang here if the wait ignored the stop signal
  EXPECT_EQ(results, (std::vector<TThreadWaitResult>{TThreadWaitResult::twTerminated,
                                                     TThreadWaitResult::twTerminated}));
}

TEST(Thread, WaitEndsByIntervalWakeOrTermination) {
  std::vector<TThreadWaitResult> results;
  TEvent elapsed(true);
  TEvent woken(true);
  // Declared after the locals its body uses, so it is destroyed before them.
  TThread thread([&](TThread& self) {
    results.push_back(self.Wait(10));
    elapsed.SetEvent();
    results.push_back(self.Wait(0));
    woken.SetEvent();
    // Only termination ends this loop, and the test makes no separate request for it. WaitFor on
    // the owner's side therefore has to ask the body to stop before joining.
    while (self.Wait(0) != TThreadWaitResult::twTerminated) {
    }
    results.push_back(TThreadWaitResult::twTerminated);
    EXPECT_TRUE(self.Terminated());
  });
  // A wake sent before the 10 ms wait is over could end that wait and give twWoken in place of
  // twElapsed.
  elapsed.WaitFor(0);
  thread.Wake();
  // Holding back until the wake was seen keeps the termination request from ending the second wait
  // first.
  woken.WaitFor(0);
  thread.WaitFor();
  EXPECT_EQ(results, (std::vector<TThreadWaitResult>{TThreadWaitResult::twElapsed, TThreadWaitResult::twWoken,
                                                     TThreadWaitResult::twTerminated}));
}

TEST(Thread, WakeBeforeTheWaitIsNotLost) {
  TEvent ready(true);
  TEvent done(true);
  TThreadWaitResult result = TThreadWaitResult::twElapsed;
  TThread thread([&](TThread& self) {
    ready.WaitFor(0);
    result = self.Wait(0);
    done.SetEvent();
  });
  // The body is still held at ready, so no Wait is in progress and the wake has to be remembered.
  thread.Wake();
  ready.SetEvent();
  // Were the wake lost, the wait would last until termination and done would stay unset.
  EXPECT_EQ(done.WaitFor(5000), TWaitResult::wrSignaled);
  thread.WaitFor();
  EXPECT_EQ(result, TThreadWaitResult::twWoken);
}

TEST(Thread, AnExceptionFromTheBodyIsKeptForTheOwner) {
  TThread thread([](TThread&) { throw std::runtime_error("boom"); });
  // The body must have finished before the stored exception is read.
  thread.WaitFor();
  std::exception_ptr fatal = thread.FatalException();
  ASSERT_NE(fatal, nullptr);
  EXPECT_THROW(std::rethrow_exception(fatal), std::runtime_error);
}

}  // namespace
}  // namespace halvo

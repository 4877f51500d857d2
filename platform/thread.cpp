/*
 * Runs a caller's function on its own thread and lets other threads wake or stop it. Wake sets
 * woken_ under mutex_ and notifies, Terminate requests stop through stop_, and either one ends the
 * same Wait. WaitFor requests stop before it joins, so a body blocked in Wait cannot hold up the
 * destructor.
 */
#include "platform/thread.h"

#include <chrono>

#include "platform/sync.h"

namespace halvo {

TThread::TThread(TBody body) : body_(std::move(body)), thread_([this] { Run(); }) {}

TThread::~TThread() {
  WaitFor();
}

void TThread::Run() {
  try {
    body_(*this);
  } catch (...) {
    // A background thread has no caller to raise to; the owner reads it with FatalException.
    std::lock_guard lock(mutex_);
    fatal_ = std::current_exception();
  }
}

void TThread::Terminate() {
  stop_.request_stop();
}

void TThread::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void TThread::WaitFor() {
  Terminate();
  if (thread_.joinable()) thread_.join();
}

TThreadWaitResult TThread::Wait(int64_t milliseconds) {
  std::unique_lock lock(mutex_);
  std::stop_token stop = stop_.get_token();
  auto woken = [this] { return woken_; };
  if (WaitsWithoutLimit(milliseconds)) {
    wake_.wait(lock, stop, woken);
  } else {
    wake_.wait_for(lock, stop, std::chrono::milliseconds(milliseconds), woken);
  }
  // Stop is tested first, so it wins over a pending wake.
  if (stop.stop_requested()) return TThreadWaitResult::twTerminated;
  if (woken_) {
    // Several Wake calls before one Wait count as one.
    woken_ = false;
    return TThreadWaitResult::twWoken;
  }
  return TThreadWaitResult::twElapsed;
}

std::exception_ptr TThread::FatalException() {
  std::lock_guard lock(mutex_);
  return fatal_;
}

}  // namespace halvo

// A background thread that its owner can stop. The owner's destruction of a TThread signals stop
// and joins, so a thread never outlives its owner; the body waits through Wait, which returns as
// soon as stop is signalled, so it ends promptly.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace halvo {

enum class TThreadWaitResult {
  twElapsed,     // the full interval passed
  twWoken,       // Wake was called
  twTerminated,  // stop was signalled: the body should return
};

class TThread {
 public:
  using TBody = std::function<void(TThread&)>;

  // Starts the thread at once, running body(*this).
  explicit TThread(TBody body);
  // Signals stop and waits for the body to return.
  ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Signals stop; the body's current or next Wait returns twTerminated.
  void Terminate();
  bool Terminated() const { return stop_.stop_requested(); }
  // Ends the body's current (or next) Wait early with twWoken.
  void Wake();
  // Signals stop and waits for the body to return. Must not be called from the body itself.
  void WaitFor();

  // For the body: waits the given milliseconds (0 or less: until woken or terminated).
  TThreadWaitResult Wait(int64_t milliseconds);

  // The exception that ended the body, if one did; read it after WaitFor.
  std::exception_ptr FatalException();
  std::thread::id Id() const { return thread_.get_id(); }

 private:
  void Run();

  TBody body_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool woken_ = false;
  std::exception_ptr fatal_;
  std::stop_source stop_;
  std::jthread thread_;  // last: the thread starts only after every other member exists
};

}  // namespace halvo

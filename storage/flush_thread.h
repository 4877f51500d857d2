// The process-wide thread that makes written table files durable when a commit did not ask for it at
// once. A written file joins the end of the list (once) and re-arms a 500 ms one-shot delay, so a
// burst of commits is flushed 500 ms after the last one; a 5000 ms period wakes the thread as well.
// Lock order: the list's lock before a file's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace halvo {

class ThvBaseFile;

class ThvFlushThread {
 public:
  static ThvFlushThread& Instance();
  ~ThvFlushThread();

  void Enqueue(ThvBaseFile* file);
  // Takes file off the list and waits until a flush of it in progress has finished.
  void Remove(ThvBaseFile* file);
  // Flushes every listed file now (tests and shutdown use it).
  void FlushAll();
  bool IsQueued(ThvBaseFile* file);

 private:
  ThvFlushThread();
  void Run(std::stop_token stop);
  void Drain(std::unique_lock<std::mutex>& guard);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable done_;
  std::deque<ThvBaseFile*> files_;
  ThvBaseFile* current_ = nullptr;
  std::chrono::steady_clock::time_point one_shot_ = std::chrono::steady_clock::time_point::max();
  std::jthread thread_;
};

}  // namespace halvo

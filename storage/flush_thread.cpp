/*
 * Flushes queued files on a background thread, and on the caller's thread in FlushAll. The mutex
 * guards the list, one_shot_ and current_, the file being flushed; waiting on done_ keeps flushes
 * to one at a time although the lock is released during each.
 */
#include "storage/flush_thread.h"

#include <algorithm>

#include "storage/table_file.h"

namespace halvo {

namespace {
constexpr auto kOneShot = std::chrono::milliseconds(500);
constexpr auto kPeriod = std::chrono::milliseconds(5000);
}  // namespace

ThvFlushThread& ThvFlushThread::Instance() {
  static ThvFlushThread instance;
  return instance;
}

ThvFlushThread::ThvFlushThread() : thread_([this](std::stop_token stop) { Run(stop); }) {}

ThvFlushThread::~ThvFlushThread() {
  // The join comes before the lock because the worker must hold the mutex to leave its wait and
  // finish Run.
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
  std::unique_lock<std::mutex> guard(mutex_);
  Drain(guard);  // what was still listed is made durable before the process ends
}

void ThvFlushThread::Enqueue(ThvBaseFile* file) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (std::find(files_.begin(), files_.end(), file) == files_.end()) files_.push_back(file);
  one_shot_ = std::chrono::steady_clock::now() + kOneShot;
  wake_.notify_all();
}

void ThvFlushThread::Remove(ThvBaseFile* file) {
  std::unique_lock<std::mutex> guard(mutex_);
  files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end());
  // Taking the file off the list is not enough, as a flush may already be using it. Calling this
  // from within that file's own flush would wait for ever.
  done_.wait(guard, [&] { return current_ != file; });
}

bool ThvFlushThread::IsQueued(ThvBaseFile* file) {
  std::lock_guard<std::mutex> guard(mutex_);
  return std::find(files_.begin(), files_.end(), file) != files_.end() || current_ == file;
}

void ThvFlushThread::FlushAll() {
  std::unique_lock<std::mutex> guard(mutex_);
  Drain(guard);
}

// Requires: guard holds mutex_. Releases it while a file is flushed.
void ThvFlushThread::Drain(std::unique_lock<std::mutex>& guard) {
  while (!files_.empty()) {
    done_.wait(guard, [&] { return current_ == nullptr; });
    // Another drainer may have emptied the list while this one waited without the lock.
    if (files_.empty()) break;
    current_ = files_.front();
    files_.pop_front();
    guard.unlock();
    current_->FlushFromThread();
    guard.lock();
    current_ = nullptr;
    done_.notify_all();
  }
}

void ThvFlushThread::Run(std::stop_token stop) {
  std::unique_lock<std::mutex> guard(mutex_);
  auto next_period = std::chrono::steady_clock::now() + kPeriod;
  while (!stop.stop_requested()) {
    auto deadline = std::min(one_shot_, next_period);
    wake_.wait_until(guard, stop, deadline, [&] { return std::chrono::steady_clock::now() >= one_shot_; });
    if (stop.stop_requested()) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= one_shot_ || now >= next_period) {
      // Cleared before Drain, which releases the lock: a deadline set by Enqueue during a flush
      // would otherwise be wiped out.
      one_shot_ = std::chrono::steady_clock::time_point::max();
      if (now >= next_period) next_period = now + kPeriod;
      Drain(guard);
    }
  }
}

}  // namespace halvo

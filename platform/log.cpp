/*
 * Prefixes each message with the local time to the millisecond and passes it, under one lock
 * shared by all threads, to the installed sink or else to standard error.
 */
#include "platform/log.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace halvo {

namespace {

std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

TLogSink& Sink() {
  static TLogSink sink;
  return sink;
}

std::string Stamp() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
  return text;
}

}  // namespace

void LogLine(const std::string& text) {
  const std::string line = Stamp() + " " + text;
  std::lock_guard<std::mutex> guard(LogLock());
  if (Sink()) {
    // The sink runs with the lock held, so it must not call LogLine or SetLogSink: the mutex is
    // not recursive.
    Sink()(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

TLogSink SetLogSink(TLogSink sink) {
  std::lock_guard<std::mutex> guard(LogLock());
  TLogSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

}  // namespace halvo

// SIGINT and SIGTERM as an event to wait for, so that a program can end as if its window closed.
//
// The constructor blocks both signals for the calling thread and every thread made after it, so
// make it in main before any other thread; the destructor restores the earlier mask.
#pragma once

#include <csignal>
#include <cstdint>

#include "platform/socket.h"

namespace halvo {

class TTerminationSignals {
 public:
  TTerminationSignals();
  ~TTerminationSignals();
  TTerminationSignals(const TTerminationSignals&) = delete;
  TTerminationSignals& operator=(const TTerminationSignals&) = delete;

  // Waits for SIGINT or SIGTERM and returns its number; 0 when stop is signalled first, -1 when
  // milliseconds (when > 0) passed first.
  int Wait(const TSocketStop& stop, int64_t milliseconds = 0);
  // Gives the signals back their earlier mask, for a program image that replaces this one.
  void Restore();

 private:
  int fd_;
  sigset_t previous_;
};

}  // namespace halvo

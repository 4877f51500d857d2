/*
 * Blocks SIGINT and SIGTERM so that they stay pending instead of ending the program, and reads
 * them from a signalfd. Wait polls that descriptor together with the stop handle, looping until
 * one of them or the deadline decides.
 */
#include "platform/termination_signal.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace halvo {

TTerminationSignals::TTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
  fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) throw Exception(std::string("signalfd failed: ") + std::strerror(errno));
}

TTerminationSignals::~TTerminationSignals() {
  ::close(fd_);
  Restore();
}

void TTerminationSignals::Restore() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int TTerminationSignals::Wait(const TSocketStop& stop, int64_t milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop.Handle(), POLLIN, 0}};
    // Tested before polling, so a stop signalled before the call wins even over a pending signal.
    if (stop.Signalled()) return 0;
    int timeout = -1;
    if (milliseconds > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return -1;
      // Capped at one hour, 3600000 ms, to fit poll's int; when a capped wait runs out, the loop
      // works out the time left anew.
      timeout = static_cast<int>(std::min<int64_t>(left, 1000 * 60 * 60));
    }
    const int n = ::poll(fds, 2, timeout);
    if (n == 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Exception(std::string("poll failed: ") + std::strerror(errno));
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      // The descriptor is non-blocking, so if the signal has already been taken elsewhere the read
      // fails and the wait goes on.
      if (::read(fd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        return static_cast<int>(info.ssi_signo);
      }
      continue;
    }
    if (fds[1].revents != 0 || stop.Signalled()) return 0;
  }
}

}  // namespace halvo

/*
 * Carries IPv4 TCP traffic with waits that a time-out or a stop signal can end. Reads, writes that
 * find the send buffer full, and Accept wait in PollWithStop, which watches the socket together
 * with the eventfd of a TSocketStop. ReadExact and ReadUntilClose are loops over ReadSome, so they
 * share its waiting and error handling. Connect does not watch a stop signal, since SetStop and
 * SetTimeout can be called once the socket exists. In both socket classes an fd_ of -1 means
 * closed. The stop object is borrowed by pointer and has to outlive its use.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace halvo {

namespace {

std::string ErrorText(int error) { return std::strerror(error); }

std::string Location(const sockaddr_in& addr) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
  return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
}

// Polls fd for events and, when given, the stop signal. Returns the poll result for fd: >0 ready,
// 0 timed out, -1 stopped.
int PollWithStop(int fd, short events, int timeoutMs, const TSocketStop* stop) {
  // Without a stop the second entry is left out of the count, so poll looks at fd alone.
  pollfd fds[2] = {{fd, events, 0}, {stop ? stop->Handle() : -1, POLLIN, 0}};
  const nfds_t count = stop ? 2 : 1;
  for (;;) {
    // Checked before each poll, so a signal already given wins even when fd has data waiting.
    if (stop && stop->Signalled()) return -1;
    // poll takes a negative time-out as no limit, so 0 from a caller waits for ever instead of
    // returning at once.
    const int n = ::poll(fds, count, timeoutMs > 0 ? timeoutMs : -1);
    if (n < 0) {
      // An interrupted poll starts over with the full time-out.
      if (errno == EINTR) continue;
      throw ESocketError("poll failed: " + ErrorText(errno));
    }
    if (n == 0) return 0;
    // Hang-up and error events count as ready too, so the recv, send or accept that follows
    // reports the cause. If fd and the stop become ready in the same poll, fd wins.
    if (fds[0].revents != 0) return 1;
    if (stop && (fds[1].revents != 0 || stop->Signalled())) return -1;
  }
}

}  // namespace

// EFD_NONBLOCK keeps Reset from hanging when there was no signal to clear.
TSocketStop::TSocketStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw ESocketError("eventfd failed: " + ErrorText(errno));
}

TSocketStop::~TSocketStop() { ::close(fd_); }

// The waiters poll the eventfd without reading it, so it stays readable and one Signal wakes every
// thread watching it.
void TSocketStop::Signal() {
  signalled_ = true;
  const uint64_t one = 1;
  // The counter only has to become non-zero; a full counter (EAGAIN) is signalled already.
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof(one));
}

void TSocketStop::Reset() {
  signalled_ = false;
  uint64_t value = 0;
  // One read sets the whole counter back to zero, however many times Signal was called.
  [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof(value));
}

TSocket::TSocket(int fd) : fd_(fd) {}

TSocket::~TSocket() { Close(); }

std::unique_ptr<TSocket> TSocket::Connect(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string where = host + ":" + std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  // getaddrinfo returns its own error codes, which need gai_strerror and not strerror.
  if (rc != 0) throw ESocketError("cannot resolve " + where + ": " + gai_strerror(rc));
  int lastError = 0;
  // Tries the resolved addresses in order and keeps the first that connects; if none does, the
  // error of the last attempt is reported.
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int rcConnect;
    do {
      rcConnect = ::connect(fd, a->ai_addr, a->ai_addrlen);
    } while (rcConnect < 0 && errno == EINTR);
    if (rcConnect == 0) {
      ::freeaddrinfo(found);
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      return std::make_unique<TSocket>(fd);
    }
    lastError = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  throw ESocketError("cannot connect to " + where + ": " + ErrorText(lastError));
}

void TSocket::WaitFor(short events) {
  const int rc = PollWithStop(fd_, events, timeoutMs_, stop_);
  if (rc == 0) throw ESocketTimeout("no data from " + PeerLocation() + " within " + std::to_string(timeoutMs_) + " ms");
  if (rc < 0) throw ESocketStopped("socket wait stopped");
}

size_t TSocket::ReadSome(void* buffer, size_t count) {
  if (fd_ < 0) throw ESocketError("read on a closed socket");
  if (count == 0) return 0;
  for (;;) {
    WaitFor(POLLIN);
    // Readiness can be gone by the time of the call, for example when another thread took the
    // bytes. MSG_DONTWAIT then gives EAGAIN and the loop waits again, where a blocking recv would
    // ignore the time-out and the stop.
    const ssize_t n = ::recv(fd_, buffer, count, MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    // A reset is reported like an orderly close, so ReadExact turns both into ESocketClosed and
    // ReadUntilClose takes both as the end of the data.
    if (errno == ECONNRESET) return 0;
    throw ESocketError("read from " + PeerLocation() + " failed: " + ErrorText(errno));
  }
}

// The time-out applies to each wait and not to the whole count, so a peer that keeps sending small
// pieces can hold the call longer than timeoutMs_.
void TSocket::ReadExact(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t n = ReadSome(p + done, count - done);
    if (n == 0) {
      throw ESocketClosed("connection closed after " + std::to_string(done) + " of " + std::to_string(count) +
                          " bytes");
    }
    done += n;
  }
}

void TSocket::ReadUntilClose(TStream& dest, int64_t maxBytes) {
  std::vector<uint8_t> chunk(64 * 1024);
  int64_t total = 0;
  for (;;) {
    const size_t n = ReadSome(chunk.data(), chunk.size());
    if (n == 0) return;
    total += static_cast<int64_t>(n);
    // Tested before the chunk is written, so dest does not grow past maxBytes, but it keeps the
    // earlier chunks. With a limit of 100000 and chunks of 65536 and 40000, the total reaches
    // 105536 and dest is left with 65536 bytes.
    if (maxBytes > 0 && total > maxBytes) {
      throw ESocketError("more than " + std::to_string(maxBytes) + " bytes before the peer closed");
    }
    dest.WriteBuffer(chunk.data(), static_cast<int64_t>(n));
  }
}

void TSocket::WriteAll(const void* buffer, size_t count) {
  if (fd_ < 0) throw ESocketError("write on a closed socket");
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    // Sends first and waits only when the send buffer is full, so a write that fits does not
    // notice a stop signal. MSG_NOSIGNAL turns a closed peer into EPIPE; without it SIGPIPE would
    // end the process by default.
    const ssize_t n = ::send(fd_, p + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitFor(POLLOUT);
      continue;
    }
    if (errno == EPIPE || errno == ECONNRESET) throw ESocketClosed("peer " + PeerLocation() + " closed the connection");
    throw ESocketError("write to " + PeerLocation() + " failed: " + ErrorText(errno));
  }
}

// Takes its own limit and ignores timeoutMs_, and reports time-out and stop as results where
// WaitFor throws.
TSocketWait TSocket::WaitReadable(int milliseconds) {
  if (fd_ < 0) throw ESocketError("wait on a closed socket");
  const int rc = PollWithStop(fd_, POLLIN, milliseconds, stop_);
  if (rc > 0) return TSocketWait::swReadable;
  return rc == 0 ? TSocketWait::swTimeout : TSocketWait::swStopped;
}

// Also 0 for a closed socket or a failed query, so 0 does not tell whether the peer is still
// there.
size_t TSocket::BytesBuffered() {
  int n = 0;
  if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) < 0) return 0;
  return static_cast<size_t>(n);
}

size_t TSocket::Peek(void* buffer, size_t count) {
  if (fd_ < 0) throw ESocketError("read on a closed socket");
  if (count == 0) return 0;
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, count, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    // No data, a close and a reset all give 0 here; PeerClosed tells them apart.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNRESET) return 0;
    throw ESocketError("read from " + PeerLocation() + " failed: " + ErrorText(errno));
  }
}

bool TSocket::PeerClosed() {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  // A zero time-out makes this a pure check: with nothing pending the connection counts as open.
  if (::poll(&p, 1, 0) <= 0) return false;
  uint8_t byte;
  // Peeking leaves the byte for the next read. If the peer sent data and then closed, this gives 1
  // and the answer stays false until that data has been read.
  const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

std::string TSocket::PeerLocation() const {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  return Location(addr);
}

std::string TSocket::LocalLocation() const {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  return Location(addr);
}

void TSocket::Shutdown() {
  // The descriptor stays open and owned, so its number cannot be reused until Close.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TSocket::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second Close, including the destructor's, do nothing; the kernel may already have
    // given the number to another file.
    fd_ = -1;
  }
}

TListeningSocket::TListeningSocket(const std::string& address, uint16_t port, int backlog)
    : fd_(-1), address_(address) {
  const std::string where = address + ":" + std::to_string(port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    throw ESocketError("cannot listen on " + where + ": not an IPv4 address");
  }
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw ESocketError("cannot listen on " + where + ": " + ErrorText(errno));
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, backlog) != 0) {
    // Saved first because close may overwrite errno. The explicit Close is needed because a
    // constructor that throws does not run its own destructor.
    const int error = errno;
    Close();
    std::string reason = ErrorText(error);
    if (error == EACCES && port < 1024) reason += " (ports below 1024 need the right to bind them)";
    throw ESocketError("cannot listen on " + where + ": " + reason);
  }
  // Asks the kernel for the bound address, since port 0 is replaced by a free port during bind.
  socklen_t len = sizeof(addr);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

TListeningSocket::~TListeningSocket() { Close(); }

std::unique_ptr<TSocket> TListeningSocket::Accept(const TSocketStop& stop) {
  for (;;) {
    if (fd_ < 0) throw ESocketError("accept on a closed socket");
    const int rc = PollWithStop(fd_, POLLIN, 0, &stop);
    if (rc < 0) return nullptr;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      return std::make_unique<TSocket>(fd);
    }
    // A connection that went away before it was taken, or a passing shortage of descriptors, must
    // not end the listener.
    if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EPROTO) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Pauses up to 100 ms so that a shortage does not become a busy loop. Polling the stop's own
      // handle lets a signal end the pause early, and the next pass then returns nullptr.
      PollWithStop(stop.Handle(), POLLIN, 100, nullptr);
      continue;
    }
    throw ESocketError("accept on " + address_ + ":" + std::to_string(port_) + " failed: " + ErrorText(errno));
  }
}

void TListeningSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace halvo

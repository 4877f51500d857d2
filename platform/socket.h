// TCP sockets over IPv4: a listening socket and a connected socket, for the server transport and its
// clients.
//
// Every blocking wait can be cut short by a TSocketStop: signalling it makes a waiting Accept return
// nothing and a waiting read or write raise ESocketStopped, so the threads that own sockets end
// promptly. Reads and writes also give up after the socket's time-out (ESocketTimeout). A peer that
// closes before the requested bytes arrived raises ESocketClosed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/exception.h"
#include "platform/stream.h"

namespace halvo {

class ESocketError : public Exception {
 public:
  using Exception::Exception;
};

// The peer closed the connection (or reset it) before the requested bytes arrived.
class ESocketClosed : public ESocketError {
 public:
  using ESocketError::ESocketError;
};

class ESocketTimeout : public ESocketError {
 public:
  using ESocketError::ESocketError;
};

class ESocketStopped : public ESocketError {
 public:
  using ESocketError::ESocketError;
};

// A one-way signal that wakes every socket wait watching it. Once signalled it stays signalled
// until Reset.
class TSocketStop {
 public:
  TSocketStop();
  ~TSocketStop();
  TSocketStop(const TSocketStop&) = delete;
  TSocketStop& operator=(const TSocketStop&) = delete;

  void Signal();
  void Reset();
  bool Signalled() const { return signalled_; }
  int Handle() const { return fd_; }

 private:
  int fd_;
  std::atomic<bool> signalled_{false};
};

enum class TSocketWait { swReadable, swTimeout, swStopped };

class TSocket {
 public:
  // Takes ownership of a connected descriptor.
  explicit TSocket(int fd);
  ~TSocket();
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  // Connects to host (a dotted address or a name) and port; raises ESocketError naming both.
  static std::unique_ptr<TSocket> Connect(const std::string& host, uint16_t port);

  // Milliseconds a single read or write may wait for the peer; 0 or less waits without limit.
  void SetTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
  int Timeout() const { return timeoutMs_; }
  // The signal that cuts reads and writes short; nullptr for none. Not owned.
  void SetStop(const TSocketStop* stop) { stop_ = stop; }

  // Reads exactly count bytes.
  void ReadExact(void* buffer, size_t count);
  // Reads what is there, at least one byte; returns 0 when the peer has closed.
  size_t ReadSome(void* buffer, size_t count);
  // Appends everything up to the peer's close to dest; raises ESocketError when more than maxBytes
  // (when > 0) arrive.
  void ReadUntilClose(TStream& dest, int64_t maxBytes);
  void WriteAll(const void* buffer, size_t count);

  // Waits until a byte can be read or the peer closed (swReadable), up to milliseconds (0 or less:
  // no limit), or until the stop signal.
  TSocketWait WaitReadable(int milliseconds);
  // Bytes that can be read now without waiting.
  size_t BytesBuffered();
  // Copies up to count of the bytes that can be read now into buffer and leaves them to be read;
  // does not wait. Returns 0 when none are there or the peer has closed.
  size_t Peek(void* buffer, size_t count);
  // True when the peer has closed its side and nothing is left to read. Does not wait.
  bool PeerClosed();

  // "address:port" of the peer, and of this end.
  std::string PeerLocation() const;
  std::string LocalLocation() const;

  // Ends both directions; a read waiting on the other end sees the close.
  void Shutdown();
  // Ends the sending direction only: the peer reads to its end, and this end can still read.
  void ShutdownWrite();
  void Close();
  bool Closed() const { return fd_ < 0; }
  int Handle() const { return fd_; }

 private:
  // Waits for the descriptor to be ready for events; raises ESocketTimeout / ESocketStopped.
  void WaitFor(short events);

  int fd_;
  int timeoutMs_ = 0;
  const TSocketStop* stop_ = nullptr;
};

class TListeningSocket {
 public:
  // Binds address ("0.0.0.0" for all) and port (0 picks a free one) with address reuse and listens.
  // Raises ESocketError whose message names the address, the port and the reason.
  TListeningSocket(const std::string& address, uint16_t port, int backlog = 128);
  ~TListeningSocket();
  TListeningSocket(const TListeningSocket&) = delete;
  TListeningSocket& operator=(const TListeningSocket&) = delete;

  // The bound port (the chosen one when 0 was asked for).
  uint16_t Port() const { return port_; }
  const std::string& Address() const { return address_; }

  // Waits for the next connection; nullptr when stop is signalled first.
  std::unique_ptr<TSocket> Accept(const TSocketStop& stop);
  void Close();

 private:
  int fd_;
  std::string address_;
  uint16_t port_ = 0;
};

}  // namespace halvo

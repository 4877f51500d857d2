/*
 * Serves streams over TCP with a thread per listener, a thread per connection and a reaper. An
 * accept thread adds an entry to connections_ and starts its thread; that thread waits for data,
 * calls ServeStream once per exchange and finally marks the entry done, upon which the reaper
 * joins the thread and frees the entry. The receive and transmit methods reach the socket through
 * the info that ServeConnection fills. Stopping keeps an order: accept threads first, then idle
 * connections, then a wait until connections_ is empty.
 */
#include "transport/tcp_server_transport.h"

#include <algorithm>

#include "platform/log.h"
#include "transport/size_header.h"

namespace halvo {

namespace {

constexpr int kSizeOutOfBounds = 0x4001011;
constexpr int64_t kReadPiece = 64 * 1024;

TTolvaServerTransportInfo& ServerInfo(TTolvaCustomTransportInfo& info) {
  auto* server = dynamic_cast<TTolvaServerTransportInfo*>(&info);
  if (!server || !server->Connection) throw ESocketError("transport info without a connection");
  return *server;
}

// Stricter than ServerInfo: it also refuses a closed socket. RemoteLocation and Disconnect use
// ServerInfo directly, as they need no open socket.
TSocket& Connection(TTolvaCustomTransportInfo& info) {
  TSocket& socket = *ServerInfo(info).Connection;
  if (socket.Closed()) throw ESocketClosed("the connection is closed");
  return socket;
}

}  // namespace

TTolvaCustomTCPIPIndyServerTransport::TTolvaCustomTCPIPIndyServerTransport()
    : reaper_([this](std::stop_token stop) { ReapLoop(stop); }) {}

TTolvaCustomTCPIPIndyServerTransport::~TTolvaCustomTCPIPIndyServerTransport() {
  // StopListening waits for the reaper to empty connections_, so the reaper must still be running
  // here and is told to stop only afterwards.
  StopListening();
  StopIdleThread();
  reaper_.request_stop();
  reaper_.join();
}

void TTolvaCustomTCPIPIndyServerTransport::StartListening() {
  std::lock_guard<std::mutex> guard(startStop_);
  if (listening_) return;
  // Binding goes into a local list first. If one address fails, the exception destroys the sockets
  // bound so far and leaves the members as they were.
  std::vector<std::unique_ptr<TListeningSocket>> bound;
  for (const TTolvaBinding& binding : Bindings) {
    bound.push_back(std::make_unique<TListeningSocket>(binding.IP, binding.Port));
  }
  // An earlier StopListening left both signals set. They are reset before the threads start, or
  // the new accept threads would stop at once.
  acceptStop_.Reset();
  idleStop_.Reset();
  listeners_ = std::move(bound);
  for (auto& listener : listeners_) {
    // The thread borrows the listener. StopListening joins the accept threads before it clears
    // listeners_, which keeps the pointer valid.
    acceptThreads_.emplace_back([this, l = listener.get()] { AcceptLoop(l); });
  }
  listening_ = true;
}

void TTolvaCustomTCPIPIndyServerTransport::StopListening() {
  std::lock_guard<std::mutex> guard(startStop_);
  // Threads can exist while listening_ is false, when starting a later accept thread threw in
  // StartListening; they are still joined here.
  if (!listening_ && acceptThreads_.empty()) return;
  listening_ = false;
  acceptStop_.Signal();
  // Once these threads are joined nothing adds to connections_, so the wait below can come to an
  // end.
  for (std::thread& t : acceptThreads_) t.join();
  acceptThreads_.clear();
  listeners_.clear();
  // Connections waiting for their next exchange see this at once; busy ones after the exchange.
  idleStop_.Signal();
  std::unique_lock<std::mutex> lock(lock_);
  // A connection's own thread must not call StopListening: its entry stays in the list until that
  // thread finishes, and this wait would not return.
  changed_.wait(lock, [this] { return connections_.empty(); });
}

std::vector<uint16_t> TTolvaCustomTCPIPIndyServerTransport::ListeningPorts() {
  std::lock_guard<std::mutex> guard(startStop_);
  std::vector<uint16_t> ports;
  for (auto& listener : listeners_) ports.push_back(listener->Port());
  return ports;
}

int TTolvaCustomTCPIPIndyServerTransport::ConnectionCount() {
  std::lock_guard<std::mutex> guard(lock_);
  // Counts connections that have ended but are not yet collected by the reaper; they also count
  // against MaxConnections.
  return static_cast<int>(connections_.size());
}

void TTolvaCustomTCPIPIndyServerTransport::AcceptLoop(TListeningSocket* listener) {
  for (;;) {
    std::unique_ptr<TSocket> socket;
    try {
      socket = listener->Accept(acceptStop_);
    } catch (const std::exception& e) {
      LogLine(Name + ": " + e.what() + "; no longer listening on " + listener->Address() + ":" +
              std::to_string(listener->Port()));
      return;
    }
    if (!socket) return;
    // Held until the thread is started and stored. ServeConnection needs the same lock to set
    // done, so the reaper cannot meet an entry whose thread member is still unassigned.
    std::lock_guard<std::mutex> guard(lock_);
    if (static_cast<int>(connections_.size()) >= MaxConnections) {
      LogLine(Name + ": refused a connection from " + socket->PeerLocation() + ": " +
              std::to_string(connections_.size()) + " connections are open, the limit of this transport");
      continue;  // the socket closes as it goes
    }
    auto connection = std::make_unique<TConnection>();
    connection->peer = socket->PeerLocation();
    connection->socket = std::move(socket);
    connection->tag = ++nextTag_;
    TConnection* c = connection.get();
    connections_.push_back(std::move(connection));
    try {
      c->thread = std::thread([this, c] { ServeConnection(c); });
    } catch (const std::system_error& e) {
      LogLine(Name + ": refused a connection from " + c->peer + ": no thread for it (" + e.what() + ")");
      // The lock is still held, so the last entry is the one just added. Removing it destroys its
      // socket too.
      connections_.pop_back();
    }
  }
}

void TTolvaCustomTCPIPIndyServerTransport::ServeConnection(TConnection* connection) {
  TSocket& socket = *connection->socket;
  // Read once per connection: a later change of ReadTimeout applies to connections accepted after
  // it.
  socket.SetTimeout(ReadTimeout);
  TTolvaServerTransportInfo info;
  info.Connection = &socket;
  info.ClientTag = connection->tag;
  try {
    // Inside the try block: a handler that throws skips the exchanges, but the connection is still
    // closed, reported to OnDisconnected and marked done.
    if (OnConnected) OnConnected(*this, info);
    while (!socket.Closed()) {
      // Between exchanges the stop signal ends the connection; within one it is not watched.
      socket.SetStop(&idleStop_);
      const TSocketWait wait = socket.WaitReadable(0);
      socket.SetStop(nullptr);
      // A socket also becomes readable when the peer closes it, so PeerClosed is asked before an
      // exchange is started on it.
      if (wait != TSocketWait::swReadable || socket.PeerClosed() || !ServeStream) break;
      ServeStream(*this, info);
    }
  } catch (const std::exception& e) {
    LogLine(Name + ": connection from " + connection->peer + " ended: " + e.what());
  } catch (...) {
    // Whatever a service lets escape ends this connection, never the process.
    LogLine(Name + ": connection from " + connection->peer + " ended by an unknown error");
  }
  socket.Close();
  try {
    // The socket is already closed here, so a handler that tries to receive through info gets
    // ESocketClosed.
    if (OnDisconnected) OnDisconnected(*this, info);
  } catch (const std::exception& e) {
    LogLine(Name + ": disconnect handler for " + connection->peer + " failed: " + e.what());
  }
  std::lock_guard<std::mutex> guard(lock_);
  // The last use of connection. From here the reaper may take the entry, but it joins this thread
  // before it frees it.
  connection->done = true;
  changed_.notify_all();
}

void TTolvaCustomTCPIPIndyServerTransport::ReapLoop(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    changed_.wait(lock, stop, [this] {
      return std::any_of(connections_.begin(), connections_.end(), [](const auto& c) { return c->done; });
    });
    // Joining happens outside the lock: a finished thread may still be leaving ServeConnection.
    std::list<std::unique_ptr<TConnection>> finished;
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    lock.unlock();
    for (auto& c : finished) c->thread.join();
    finished.clear();
    lock.lock();
    // Wakes StopListening, which waits on the same condition for the list to become empty.
    changed_.notify_all();
    // A stop request alone does not end the loop, since destroying an entry whose thread is
    // unjoined would terminate the process.
    if (stop.stop_requested() && connections_.empty()) return;
  }
}

bool TTolvaCustomTCPIPIndyServerTransport::BeginReceive(TTolvaCustomTransportInfo&) { return true; }

std::string TTolvaCustomTCPIPIndyServerTransport::RemoteLocation(TTolvaCustomTransportInfo& info) {
  return ServerInfo(info).Connection->PeerLocation();
}

void TTolvaCustomTCPIPIndyServerTransport::CheckSize(int64_t size) {
  const int64_t max = ReceiveLimit();
  // A limit of 0 or less means no upper bound, while a negative size is refused in either case.
  // With a limit of 1000, 1000 passes and 1001 throws.
  if (size < 0 || (max > 0 && size > max)) {
    throw ETolvaException(kSizeOutOfBounds, "Transportstream size out of bounds.");
  }
}

int64_t TTolvaCustomTCPIPIndyServerTransport::ReceiveSize(TTolvaCustomTransportInfo& info) {
  TSocket& socket = Connection(info);
  int64_t size;
  if (VerifyTransfer) {
    uint8_t header[kCheckedSizeHeaderLength];
    socket.ReadExact(header, sizeof(header));
    size = DecodeCheckedSizeHeader(header);
  } else if (TransportStateOptions.contains(mwtsoReadUntilDisconnect)) {
    // ReceiveStream takes a negative count as "read until the peer closes". VerifyTransfer is
    // tested first, so with both set the header is read.
    return -1;
  } else {
    uint8_t header[kPlainSizeHeaderLength];
    socket.ReadExact(header, sizeof(header));
    size = DecodePlainSizeHeader(header);
  }
  CheckSize(size);
  return size;
}

void TTolvaCustomTCPIPIndyServerTransport::ReceiveStream(TTolvaCustomTransportInfo& info, TStream& dest,
                                                          int64_t count) {
  TSocket& socket = Connection(info);
  if (count < 0) {
    socket.ReadUntilClose(dest, ReceiveLimit());
    return;
  }
  CheckSize(count);
  // Grows with what actually arrives, so a declared size costs nothing until its bytes come.
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(count, kReadPiece)));
  int64_t left = count;
  while (left > 0) {
    // For 150000 bytes the pieces are 65536, 65536 and 18928. If a read fails midway, dest keeps
    // the pieces already written.
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, kReadPiece));
    socket.ReadExact(piece.data(), n);
    dest.WriteBuffer(piece.data(), static_cast<int64_t>(n));
    left -= static_cast<int64_t>(n);
  }
}

std::vector<uint8_t> TTolvaCustomTCPIPIndyServerTransport::ReceiveBuffer(TTolvaCustomTransportInfo& info,
                                                                         int64_t count) {
  // Refuses a negative count, which ReceiveStream would otherwise take as a request to read until
  // the peer closes.
  CheckSize(count);
  TMemoryStream bytes;
  ReceiveStream(info, bytes, count);
  return bytes.Bytes();
}

int64_t TTolvaCustomTCPIPIndyServerTransport::BytesAvailable(TTolvaCustomTransportInfo& info) {
  TSocket& socket = Connection(info);
  if (socket.WaitReadable(socket.Timeout()) == TSocketWait::swTimeout) {
    throw ESocketTimeout("no data from " + socket.PeerLocation());
  }
  if (socket.PeerClosed()) throw ESocketClosed("peer " + socket.PeerLocation() + " closed the connection");
  // The socket can be readable before its bytes are in the buffer, so at least 1 is reported
  // rather than 0.
  return static_cast<int64_t>(std::max<size_t>(socket.BytesBuffered(), 1));
}

std::vector<uint8_t> TTolvaCustomTCPIPIndyServerTransport::PeekBuffer(TTolvaCustomTransportInfo& info,
                                                                       int64_t count) {
  TSocket& socket = Connection(info);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::clamp<int64_t>(count, 0, kReadPiece)));
  // The result shrinks to what Peek delivered, so it can be shorter than count, and it is at most
  // kReadPiece long.
  bytes.resize(socket.Peek(bytes.data(), bytes.size()));
  return bytes;
}

void TTolvaCustomTCPIPIndyServerTransport::BeginTransmit(TTolvaCustomTransportInfo& info) {
  TTolvaServerTransportInfo& server = ServerInfo(info);
  // Drops bytes left by a transmit that failed before its EndTransmit, so they cannot precede the
  // new message.
  server.Pending.clear();
  server.Buffering = true;
}

void TTolvaCustomTCPIPIndyServerTransport::Write(TTolvaServerTransportInfo& info, const uint8_t* bytes,
                                                 size_t count) {
  if (info.Buffering) {
    // Nothing touches the socket while buffering, so a closed connection shows up in EndTransmit
    // and not here.
    info.Pending.insert(info.Pending.end(), bytes, bytes + count);
  } else {
    Connection(info).WriteAll(bytes, count);
  }
}

void TTolvaCustomTCPIPIndyServerTransport::TransmitSize(TTolvaCustomTransportInfo& info, int64_t size) {
  // The headers carry 32 bits. Without this check 4294967296 would be cast to 0 and the receiver
  // would lose its place in the stream.
  if (size < 0 || size > int64_t{UINT32_MAX}) throw ETolvaException(kSizeOutOfBounds, "Transportstream size out of bounds.");
  if (VerifyTransfer) {
    const auto header = EncodeCheckedSizeHeader(static_cast<uint32_t>(size));
    Write(ServerInfo(info), header.data(), header.size());
  } else {
    const auto header = EncodePlainSizeHeader(static_cast<uint32_t>(size));
    Write(ServerInfo(info), header.data(), header.size());
  }
}

void TTolvaCustomTCPIPIndyServerTransport::TransmitStream(TTolvaCustomTransportInfo& info, TStream& source) {
  TTolvaServerTransportInfo& server = ServerInfo(info);
  source.SetPosition(0);
  // At least one byte, so that Read gets a real buffer even for an empty source; it then returns 0
  // and nothing is sent.
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(source.Size(), 1), kReadPiece)));
  for (;;) {
    const int64_t n = source.Read(piece.data(), static_cast<int64_t>(piece.size()));
    if (n <= 0) break;
    Write(server, piece.data(), static_cast<size_t>(n));
  }
}

void TTolvaCustomTCPIPIndyServerTransport::TransmitBuffer(TTolvaCustomTransportInfo& info,
                                                          const std::vector<uint8_t>& bytes) {
  Write(ServerInfo(info), bytes.data(), bytes.size());
}

void TTolvaCustomTCPIPIndyServerTransport::EndTransmit(TTolvaCustomTransportInfo& info) {
  TTolvaServerTransportInfo& server = ServerInfo(info);
  server.Buffering = false;
  std::vector<uint8_t> pending;
  // Buffering is off and Pending is emptied before the write, so a failed write leaves no old
  // bytes in info.
  pending.swap(server.Pending);
  if (!pending.empty()) Connection(info).WriteAll(pending.data(), pending.size());
  TTolvaCustomServerTransport::EndTransmit(info);
}

void TTolvaCustomTCPIPIndyServerTransport::Disconnect(TTolvaCustomTransportInfo& info) {
  // Only closes the socket. ServeConnection notices it when ServeStream returns, and then runs the
  // disconnect handler and the cleanup.
  ServerInfo(info).Connection->Close();
}

}  // namespace halvo

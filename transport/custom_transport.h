// The transport base: the settings every transport has, the per-connection info, and the
// primitives through which a transport stream is received and sent. Server transports feed a
// server: each received stream is handed to the ServeStream handler, which answers through the
// same primitives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "platform/object.h"
#include "platform/stream.h"
#include "platform/string_list.h"
#include "platform/thread.h"
#include "transport/string_conversion.h"
#include "transport/tolva_exception.h"

namespace halvo {

class TSocket;
class TTolvaCustomTransport;
class TTolvaCustomServerTransport;
class TTolvaCustomTransportStream;

enum TTolvaTransportStateOption { mwtsoReadUntilDisconnect, mwtsoDisconnectAfterResponse };
using TTolvaTransportStateOptions = std::set<TTolvaTransportStateOption>;

// TTolvaStringConversion (mwscLocale, mwscFixed) comes from transport/string_conversion.h.

class TTolvaCustomTransportInfo : public TObject {};

// One per connection, made by the connection's thread and freed when the connection ends.
class TTolvaServerTransportInfo : public TTolvaCustomTransportInfo {
 public:
  TStringList Attributes;
  bool CloseConnectionAfterTransmit = false;
  bool CloseConnectionAfterReceive = false;
  bool AutoFree = false;
  TSocket* Connection = nullptr;  // not owned
  uint64_t ClientTag = 0;         // the connection thread's number

  // Writes between BeginTransmit and EndTransmit collect here and leave in one write.
  std::vector<uint8_t> Pending;
  bool Buffering = false;
};

using TTolvaTransportEvent = std::function<void(TTolvaCustomTransport& sender, TTolvaCustomTransportInfo& info)>;
using TTolvaTransportStreamEvent = std::function<void(TTolvaCustomTransport& sender, TTolvaCustomTransportInfo& info,
                                                      TTolvaCustomTransportStream& stream)>;
using TTolvaIdleEvent = std::function<void(TTolvaCustomTransport& sender)>;

class TTolvaCustomTransport {
 public:
  TTolvaCustomTransport();
  virtual ~TTolvaCustomTransport();
  TTolvaCustomTransport(const TTolvaCustomTransport&) = delete;
  TTolvaCustomTransport& operator=(const TTolvaCustomTransport&) = delete;

  std::string Name;

  // The registered stream format's name, upper-cased. Setting a name that is not registered, or a
  // format this kind of transport may not use, raises Exception and keeps the old format.
  const std::string& StreamFormat() const { return streamFormat_; }
  void SetStreamFormat(const std::string& name);
  // Server transports answer true; they need formats that servers may use.
  virtual bool IsServerTransport() const { return false; }

  // name=value parameters copied into every stream. "MAXTRANSPORTSTREAMSIZE" (bytes, 0 = none) is
  // read again whenever the list changes.
  TStringList& Params() { return params_; }
  // The parameter "MAXTRANSPORTSTREAMSIZE"; 0 when it sets no limit.
  int64_t MaxTransportStreamSize() const { return paramMaxSize_; }
  // The transport's own cap on a received stream, whatever the parameters say; 0 = none. A
  // stream read up to the peer's close is held to it as well.
  std::atomic<int64_t> MaxStreamSize{64 * 1024 * 1024};
  // The smaller of the two limits, where 0 means that one sets none; 0 when neither does.
  int64_t ReceiveLimit() const;

  bool VerifyTransfer = false;
  TTolvaTransportStateOptions TransportStateOptions;
  TTolvaStringConversion StringConversion = mwscFixed;
  std::string NodeIdentifier;
  std::string GroupName = "DEFAULT";

  // Seconds between idle checks; 0 or less: the idle thread only waits for the transport's end.
  void SetIdleInterval(int seconds);
  int IdleInterval() const { return idleInterval_; }
  TTolvaIdleEvent OnIdle;
  TTolvaTransportEvent OnConnected;
  TTolvaTransportEvent OnDisconnected;
  TTolvaTransportStreamEvent OnSend;
  TTolvaTransportStreamEvent OnReceive;

  // Milliseconds since the epoch of the last receive or transmit.
  int64_t LastActivity() const { return lastActivity_; }
  void Touch();

  virtual bool IsSerializedTransport() const;
  virtual bool IsConnectionlessTransport() const;

  // The primitives. The base versions refuse, answer -1 (ReceiveSize) or only disconnect when the
  // info asks for it.
  virtual bool BeginReceive(TTolvaCustomTransportInfo& info);
  // The text that identifies the peer of this connection.
  virtual std::string RemoteLocation(TTolvaCustomTransportInfo& info);
  virtual int64_t ReceiveSize(TTolvaCustomTransportInfo& info);
  // Reads exactly count bytes into dest, or up to the peer's close when count is -1.
  virtual void ReceiveStream(TTolvaCustomTransportInfo& info, TStream& dest, int64_t count);
  virtual std::vector<uint8_t> ReceiveBuffer(TTolvaCustomTransportInfo& info, int64_t count);
  virtual int64_t BytesAvailable(TTolvaCustomTransportInfo& info);
  // Up to count of the bytes that can be read now, left to be read; for framings that must not
  // read past the end of a message (HTTP on a keep-alive connection).
  virtual std::vector<uint8_t> PeekBuffer(TTolvaCustomTransportInfo& info, int64_t count);
  virtual void EndReceive(TTolvaCustomTransportInfo& info);
  virtual void BeginTransmit(TTolvaCustomTransportInfo& info);
  virtual void TransmitSize(TTolvaCustomTransportInfo& info, int64_t size);
  // Writes source from its start to its end.
  virtual void TransmitStream(TTolvaCustomTransportInfo& info, TStream& source);
  virtual void TransmitBuffer(TTolvaCustomTransportInfo& info, const std::vector<uint8_t>& bytes);
  virtual void EndTransmit(TTolvaCustomTransportInfo& info);
  virtual void Disconnect(TTolvaCustomTransportInfo& info);

  virtual void StartListening() {}
  virtual void StopListening() {}
  virtual bool IsListening() const { return false; }

 protected:
  // For the owner's destructor: ends the idle thread before the members it reads go.
  void StopIdleThread();
  void FireIdle();

 private:
  void IdleLoop(TThread& thread);
  void ParamsChanged();

  std::string streamFormat_ = "STANDARD";
  TStringList params_;
  std::atomic<int64_t> paramMaxSize_{0};
  std::atomic<int> idleInterval_{-1};
  std::atomic<int64_t> lastActivity_{0};
  std::unique_ptr<TThread> idleThread_;
};

using TTolvaServeStreamHandler =
    std::function<void(TTolvaCustomServerTransport& transport, TTolvaServerTransportInfo& info)>;

class TTolvaCustomServerTransport : public TTolvaCustomTransport {
 public:
  // The server's ServeStream: one whole exchange on a connection, received and answered through
  // this transport's primitives. Set before listening.
  TTolvaServeStreamHandler ServeStream;
  bool IsServerTransport() const override { return true; }
  // Counts the request; disconnects when the info asks for it.
  void EndReceive(TTolvaCustomTransportInfo& info) override;
  int64_t RequestCount() const { return requests_; }

 private:
  std::atomic<int64_t> requests_{0};
};

}  // namespace halvo

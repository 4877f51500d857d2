// The TCP server transport: one listening socket per binding with its accept thread, one thread
// per connection serving its exchanges one after another, and a reaper that joins the threads of
// connections that ended.
//
// Limits: a received stream may not declare more than ReceiveLimit bytes (and is read in
// pieces, never allocated up front); a read that waits longer than ReadTimeout ends the
// connection; connections beyond MaxConnections are refused with a log line.
//
// Stop: the listeners close first; connections waiting for their next exchange close at once; a
// connection in the middle of an exchange finishes it; every thread is joined before
// StopListening returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "transport/custom_transport.h"

namespace halvo {

struct TTolvaBinding {
  std::string IP = "0.0.0.0";
  uint16_t Port = 3000;
};

class TTolvaCustomTCPIPIndyServerTransport : public TTolvaCustomServerTransport {
 public:
  TTolvaCustomTCPIPIndyServerTransport();
  ~TTolvaCustomTCPIPIndyServerTransport() override;

  // Listening addresses; set before StartListening.
  std::vector<TTolvaBinding> Bindings{TTolvaBinding{}};
  // Milliseconds one read or write of an exchange may wait for the peer; 0 or less: no limit.
  std::atomic<int> ReadTimeout{60000};
  std::atomic<int> MaxConnections{512};

  // Binds every binding or none: raises ESocketError naming the address and port that failed.
  void StartListening() override;
  void StopListening() override;
  bool IsListening() const override { return listening_; }
  // The bound ports, in binding order (the chosen ones where port 0 was asked for).
  std::vector<uint16_t> ListeningPorts();
  int ConnectionCount();

  bool IsSerializedTransport() const override { return true; }
  bool IsConnectionlessTransport() const override { return false; }

  bool BeginReceive(TTolvaCustomTransportInfo& info) override;
  std::string RemoteLocation(TTolvaCustomTransportInfo& info) override;
  int64_t ReceiveSize(TTolvaCustomTransportInfo& info) override;
  void ReceiveStream(TTolvaCustomTransportInfo& info, TStream& dest, int64_t count) override;
  std::vector<uint8_t> ReceiveBuffer(TTolvaCustomTransportInfo& info, int64_t count) override;
  int64_t BytesAvailable(TTolvaCustomTransportInfo& info) override;
  std::vector<uint8_t> PeekBuffer(TTolvaCustomTransportInfo& info, int64_t count) override;
  void BeginTransmit(TTolvaCustomTransportInfo& info) override;
  void TransmitSize(TTolvaCustomTransportInfo& info, int64_t size) override;
  void TransmitStream(TTolvaCustomTransportInfo& info, TStream& source) override;
  void TransmitBuffer(TTolvaCustomTransportInfo& info, const std::vector<uint8_t>& bytes) override;
  void EndTransmit(TTolvaCustomTransportInfo& info) override;
  void Disconnect(TTolvaCustomTransportInfo& info) override;

 private:
  struct TConnection {
    std::unique_ptr<TSocket> socket;
    std::string peer;
    uint64_t tag = 0;
    bool done = false;  // guarded by lock_
    std::thread thread;
  };

  void AcceptLoop(TListeningSocket* listener);
  void ServeConnection(TConnection* connection);
  void ReapLoop(std::stop_token stop);
  void CheckSize(int64_t size);
  void Write(TTolvaServerTransportInfo& info, const uint8_t* bytes, size_t count);

  std::mutex startStop_;  // one StartListening or StopListening at a time
  std::atomic<bool> listening_{false};
  std::vector<std::unique_ptr<TListeningSocket>> listeners_;
  std::vector<std::thread> acceptThreads_;
  TSocketStop acceptStop_;
  TSocketStop idleStop_;

  std::mutex lock_;  // guards connections_ and nextTag_
  std::condition_variable_any changed_;
  std::list<std::unique_ptr<TConnection>> connections_;
  uint64_t nextTag_ = 0;
  std::jthread reaper_;  // last: started when everything it uses exists
};

// The transport as the host configures it.
class TTolvaTCPIPIndyServerTransport : public TTolvaCustomTCPIPIndyServerTransport {};

}  // namespace halvo

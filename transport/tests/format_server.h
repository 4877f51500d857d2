// A TCP transport on a free loopback port whose exchanges are served as the server serves them:
// the request stream made and fetched through the transport's format, each message answered,
// the response delivered. LIST answers the inventory's text; other functions echo their name;
// a function "FAIL" gets an error status.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "transport/message_streams.h"
#include "transport/tcp_server_transport.h"
#include "transport/tests/wire_bytes.h"
#include "transport/transport_stream_controller.h"

namespace halvo::test {

inline const char* const kInventoryText = "TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0";

inline void ServeLikeTheServer(TTolvaCustomServerTransport& transport, TTolvaServerTransportInfo& info) {
  const TTolvaCustomTransportStreamController* controller =
      TTolvaRegisteredTransportStreamList::Instance().Find(transport.StreamFormat());
  ASSERT_NE(controller, nullptr);
  auto responseStream = controller->NewStream(mwmtResponse, &transport, &info);
  auto requestStream = controller->NewStream(mwmtRequest, &transport, &info);
  auto& request = dynamic_cast<TTolvaCustomRequestTransportStream&>(*requestStream);
  auto& response = dynamic_cast<TTolvaCustomResponseTransportStream&>(*responseStream);
  if (!transport.BeginReceive(info)) return;
  request.Fetch(info);
  request.FirstMessage();
  response.Version = request.Version;
  response.MessageCount = request.MessageCount;
  do {
    request.EnsureUnstreamState(7);
    if (request.Function == "FAIL") {
      response.StatusCode = -0x2000001;
      response.StatusText = "the service failed";
    } else {
      response.StatusCode = 0;
      response.StatusText = "OK";
    }
    response.Result = request.Function == "LIST" ? Variant(kInventoryText) : Variant(request.Function);
    response.EnsureStreamState(4);
    response.SetStreamState(2);
  } while (request.NextMessage());
  response.SetStreamState(4);
  transport.BeginTransmit(info);
  response.EnsureStreamState(8);
  response.Deliver(info);
  transport.EndTransmit(info);
  transport.EndReceive(info);
}

inline Bytes MessageHeader(int count = 1) { return Bytes().Int(0x0AAFFBCC).Str("STANDARD").Int(300).Byte(0).Int(count); }

// A request for function of the inventory, as the worked example (101 bytes for "LIST").
inline Bytes Request(const std::string& function = "LIST") {
  return MessageHeader()
      .Str("TOLVA_INVENTORY").Str("").Str(function).Str("").Str("").Str("").Str("")
      .Int(-1).Int(0).Int(0).Byte(1).Int(128).Int(0)
      .Int(0).Int(0);
}

inline Bytes Response(const std::string& result = kInventoryText, int status = 0, const std::string& text = "OK") {
  return MessageHeader()
      .Int(status).Str(text).Int(0).Str("").Int(-1).Int(0).Int(0).Byte(1).Int(128).Int(0)
      .Int(256).Str(result).Int(0);
}

// Waits for a condition that another thread brings about; the bound only keeps a broken build
// from hanging the suite.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

inline std::string Text(const Bytes& bytes) { return std::string(bytes.Data().begin(), bytes.Data().end()); }

class FormatServer : public ::testing::Test {
 protected:
  void TearDown() override {
    transport_.StopListening();
    SetLogSink(previousSink_);
  }

  void Start(const std::string& format, bool verifyTransfer = false) {
    transport_.Name = format + "Transport";
    transport_.Bindings = {TTolvaBinding{"127.0.0.1", 0}};
    transport_.SetStreamFormat(format);
    transport_.VerifyTransfer = verifyTransfer;
    transport_.ServeStream = ServeLikeTheServer;
    previousSink_ = SetLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(logLock_);
      log_.push_back(line);
    });
    transport_.StartListening();
    port_ = transport_.ListeningPorts().at(0);
  }

  std::unique_ptr<TSocket> Connect() {
    auto socket = TSocket::Connect("127.0.0.1", port_);
    socket->SetTimeout(20000);  // only keeps a broken build from hanging
    return socket;
  }

  static void Send(TSocket& socket, const std::string& bytes) { socket.WriteAll(bytes.data(), bytes.size()); }

  // True when the server closed the connection without sending anything (more).
  static bool ClosedWithoutMore(TSocket& socket) {
    char byte;
    return socket.ReadSome(&byte, 1) == 0;
  }

  std::string Log() {
    std::lock_guard<std::mutex> guard(logLock_);
    std::string all;
    for (const auto& line : log_) all += line + "\n";
    return all;
  }

  TTolvaTCPIPIndyServerTransport transport_;
  uint16_t port_ = 0;
  TLogSink previousSink_;
  std::mutex logLock_;
  std::vector<std::string> log_;
};

}  // namespace halvo::test

// Fuzz target: arbitrary bytes handed to the server as one received request stream. Whatever they
// hold, the exchange either ends with the middleware's (or the platform's) exception or yields a
// response stream that reads back; in both cases no service instance stays locked.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "server/inventory_service.h"
#include "server/server.h"
#include "transport/message_streams.h"
#include "transport/standard_transport_stream.h"
#include "transport/transport_stream_controller.h"

namespace {

using namespace halvo;

class TEchoService : public TTolvaSimpleService {
 public:
  static std::string ClassName() { return "TEchoService"; }
  static std::string ServiceName() { return "ECHO"; }
  void Dispatch(const std::string& function, TTolvaClientIdentity& ident, Variant& result,
                const std::vector<Variant>& args) override {
    if (function == "ECHO") {
      result = args.empty() ? Variant::Null() : args[0];
      OutputStream()->CopyFrom(*InputStream(), 0);
      return;
    }
    TTolvaSimpleService::Dispatch(function, ident, result, args);
  }
};

class TStatefulEchoService : public TEchoService {
 public:
  static std::string ClassName() { return "TStatefulEchoService"; }
  static std::string ServiceName() { return "STATEFUL"; }
  static TTolvaServiceOptions Options() { return kServiceOptionListed | kServiceOptionStateful; }
};

class TBytesTransport : public TTolvaCustomServerTransport {
 public:
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t> sent;
  int64_t ReceiveSize(TTolvaCustomTransportInfo&) override { return static_cast<int64_t>(size); }
  void ReceiveStream(TTolvaCustomTransportInfo&, TStream& dest, int64_t) override {
    dest.WriteBuffer(data, static_cast<int64_t>(size));
  }
  void TransmitStream(TTolvaCustomTransportInfo&, TStream& source) override {
    sent.resize(static_cast<size_t>(source.Size()));
    source.SetPosition(0);
    if (!sent.empty()) source.ReadBuffer(sent.data(), static_cast<int64_t>(sent.size()));
  }
};

TTolvaServer& Server() {
  static TTolvaServer server;
  static const bool registered = [] {
    server.ShutdownWait = 0;
    server.GarbageCollection = false;
    server.RegisterService(ServiceClassOf<TTolvaInventoryService>());
    server.RegisterService(ServiceClassOf<TEchoService>());
    // Every new state needs an instance until the client gives it back; bound them.
    server.RegisterService(ServiceClassOf<TStatefulEchoService>())->SetMaxInstances(4);
    return true;
  }();
  (void)registered;
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TTolvaServer& server = Server();
  TBytesTransport transport;
  transport.data = data;
  transport.size = size;
  TTolvaServerTransportInfo info;
  bool answered = false;
  try {
    server.ServeStream(transport, info);
    answered = true;
  } catch (const Exception&) {
    // The exchange ended: the request could not be read.
  }
  for (const char* name : {"TOLVA_INVENTORY", "ECHO", "STATEFUL"})
    if (server.DefinedServices().Find(name, "")->BusyCount() != 0) std::abort();
  if (answered) {
    // The response must read back completely.
    auto stream = StandardTransportStreamController().NewStream(mwmtResponse, nullptr, nullptr);
    auto& response = dynamic_cast<TTolvaCustomResponseTransportStream&>(*stream);
    response.DataStream().WriteBuffer(transport.sent.data(), static_cast<int64_t>(transport.sent.size()));
    response.FirstMessage();
    for (int i = 0; i < response.MessageCount; ++i) {
      if (i > 0) {
        response.EnsureUnstreamState(7);
        if (!response.NextMessage()) std::abort();
      }
      response.EnsureUnstreamState(6);
      if (response.UnstreamState() != 6) std::abort();
    }
  }
  return 0;
}

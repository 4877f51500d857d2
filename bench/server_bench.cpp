/*
 * Measures what a call to a trivial service costs, once as a direct in-process call and once as a
 * full stream exchange. Both benchmarks share one lazily built server, so the service is
 * registered only once. The stream variant prepares its request bytes before the timed loop and
 * replays them through a transport that only adds up the size of what comes back.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "server/server.h"
#include "transport/message_streams.h"
#include "transport/standard_transport_stream.h"
#include "transport/transport_stream_controller.h"

namespace halvo {
namespace {

class TTrivialService : public TTolvaSimpleService {
 public:
  static std::string ClassName() { return "TTrivialService"; }
  void Dispatch(const std::string&, TTolvaClientIdentity&, Variant& result,
                const std::vector<Variant>& args) override {
    result = args.empty() ? Variant::Null() : args[0];
  }
};

// Benchmark threads all come through here; the first one builds the server and registers the
// service, and the others wait in call_once until it is ready.
TTolvaServer& SharedServer() {
  static std::once_flag once;
  static std::unique_ptr<TTolvaServer> server;
  std::call_once(once, [] {
    server = std::make_unique<TTolvaServer>();
    server->ShutdownWait = 0;
    server->RegisterService(ServiceClassOf<TTrivialService>());
  });
  return *server;
}

// In-process calls of a trivial function: take an instance from the pool, dispatch, release.
void BM_ServiceCall(benchmark::State& state) {
  TTolvaServer& server = SharedServer();
  TTolvaClientIdentity ident;
  const std::vector<Variant> args{Variant(42)};
  for (auto _ : state) {
    int32_t stateID = -1;
    benchmark::DoNotOptimize(server.ServiceCall("TTrivialService", "", "ECHO", args, ident, nullptr, nullptr,
                                                stateID));
  }
  state.SetItemsProcessed(state.iterations());
  // Google Benchmark adds up counters over the threads, so only thread 0 sets this one; if 16
  // threads set it, the instance count would show 16 times too large.
  if (state.thread_index() == 0)
    state.counters["instances"] =
        static_cast<double>(server.DefinedServices().Find("TTrivialService", "")->InstanceCount());
}
BENCHMARK(BM_ServiceCall)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// Hands the server one prepared request stream per exchange and drops the response bytes.
class TLoopTransport : public TTolvaCustomServerTransport {
 public:
  explicit TLoopTransport(std::vector<uint8_t> request) : request_(std::move(request)) {}
  int64_t ReceiveSize(TTolvaCustomTransportInfo&) override { return static_cast<int64_t>(request_.size()); }
  void ReceiveStream(TTolvaCustomTransportInfo&, TStream& dest, int64_t) override {
    // The request is copied out and never consumed, so the same bytes serve each exchange.
    dest.WriteBuffer(request_.data(), static_cast<int64_t>(request_.size()));
  }
  void TransmitStream(TTolvaCustomTransportInfo&, TStream& source) override { sent_ += source.Size(); }
  int64_t Sent() const { return sent_; }

 private:
  std::vector<uint8_t> request_;
  int64_t sent_ = 0;
};

std::vector<uint8_t> EchoRequest() {
  auto stream = StandardTransportStreamController().NewStream(mwmtRequest, nullptr, nullptr);
  auto& request = dynamic_cast<TTolvaCustomRequestTransportStream&>(*stream);
  request.ServiceName = "TTrivialService";
  request.Function = "ECHO";
  request.Args.Add(Variant(42));
  request.EnsureStreamState(8);
  // The return type is a plain vector, so the caller's bytes outlive the stream object.
  return request.DataStream().Bytes();
}

// Whole exchanges as a connection thread serves them: decode the request stream, take an instance,
// dispatch, release, encode the response stream.
void BM_ServeStream(benchmark::State& state) {
  TTolvaServer& server = SharedServer();
  // Each benchmark thread has its own transport, so sent_ needs no locking.
  TLoopTransport transport(EchoRequest());
  for (auto _ : state) {
    TTolvaServerTransportInfo info;
    server.ServeStream(transport, info);
  }
  benchmark::DoNotOptimize(transport.Sent());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServeStream)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace
}  // namespace halvo

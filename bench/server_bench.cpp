#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "server/server.h"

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
  if (state.thread_index() == 0)
    state.counters["instances"] =
        static_cast<double>(server.DefinedServices().Find("TTrivialService", "")->InstanceCount());
}
BENCHMARK(BM_ServiceCall)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace
}  // namespace halvo

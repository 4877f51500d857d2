#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/stream.h"

namespace halvo {
namespace {

// Writing a memory stream in small pieces, as the formatters do, beside one memcpy of the same bytes.
void BM_MemoryStreamWrite(benchmark::State& state) {
  const int64_t piece = state.range(0);
  const int64_t total = 16 << 20;
  std::vector<uint8_t> src(static_cast<size_t>(piece), 0x5a);
  for (auto _ : state) {
    TMemoryStream s;
    for (int64_t done = 0; done < total; done += piece) s.WriteBuffer(src.data(), piece);
    benchmark::DoNotOptimize(s.Memory());
  }
  state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_MemoryStreamWrite)->Arg(4)->Arg(64)->Arg(4096);

void BM_Memcpy(benchmark::State& state) {
  const size_t total = 16 << 20;
  std::vector<uint8_t> src(total, 0x5a), dst(total);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), total);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_Memcpy);

}  // namespace
}  // namespace halvo

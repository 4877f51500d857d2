// The heap: allocating items of mixed sizes in one transaction, reading them back at random, and
// replacing them at random (deletes and allocations that reuse space through the free-space map and
// compaction). The table lives in memory, so the figures are the heap's and the buffer manager's work.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/block_access.h"
#include "storage/buffer_manager.h"
#include "storage/file_header_access.h"
#include "storage/heap_engine.h"

namespace halvo {
namespace {

// Mostly small items, some medium, a few near a whole block: 10 to 4000 bytes, about 300 on average.
std::vector<uint32_t> MixedLengths(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> lengths(n);
  for (auto& length : lengths) {
    uint32_t pick = random() % 100;
    length = pick < 70 ? 10 + random() % 190 : pick < 97 ? 200 + random() % 800 : 1000 + random() % 3000;
  }
  return lengths;
}

struct TBenchHeap {
  TBenchHeap() {
    file = std::make_unique<ThvBaseFile>(nullptr, "heap_bench.hv1");
    file->Create(*ThvHeaderFactoryRegistry::Global().Find("HV!2"), 0, "", "hv1xDefault");
    manager.SetMaxRam(512);
    access = std::make_unique<ThvBlockAccess>(*file, manager);
    ThvBaseTransaction transaction(manager, false);
    access->Header(&transaction, true)->Section("Blob", 4, false, true);
    manager.Commit(transaction, true);
    heap = std::make_unique<ThvCachedHeapEngine>(*access, std::make_unique<ThvSegmentedBlobHeapHeaderHandler>());
  }
  ~TBenchHeap() {
    heap.reset();
    access.reset();
    manager.ReleaseFile(*file);
    file->Close();
  }
  std::vector<ThvHeapRef> Fill(const std::vector<uint32_t>& lengths) {
    std::string bytes(4096, 'x');
    std::vector<ThvHeapRef> refs;
    refs.reserve(lengths.size());
    ThvBaseTransaction transaction(manager, false);
    for (uint32_t length : lengths) refs.push_back(heap->Allocate(transaction, bytes.data(), length));
    manager.Commit(transaction, true);
    heap->EndTransaction();
    return refs;
  }

  ThvBufferManager manager;
  std::unique_ptr<ThvBaseFile> file;
  std::unique_ptr<ThvBlockAccess> access;
  std::unique_ptr<ThvCachedHeapEngine> heap;
};

uint64_t Sum(const std::vector<uint32_t>& lengths) {
  uint64_t total = 0;
  for (uint32_t l : lengths) total += l;
  return total;
}

void BM_HeapAllocateMixed(benchmark::State& state) {
  std::vector<uint32_t> lengths = MixedLengths(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) {
    state.PauseTiming();
    auto heap = std::make_unique<TBenchHeap>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(heap->Fill(lengths));
    state.PauseTiming();
    heap.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Sum(lengths)));
}
BENCHMARK(BM_HeapAllocateMixed)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_HeapReadRandom(benchmark::State& state) {
  TBenchHeap heap;
  std::vector<uint32_t> lengths = MixedLengths(100000, 2);
  std::vector<ThvHeapRef> refs = heap.Fill(lengths);
  std::mt19937 random(3);
  uint64_t bytes = 0;
  for (auto _ : state) {
    ThvHeapItem item = heap.heap->Read(nullptr, refs[random() % refs.size()]);
    bytes += item.Length();
    benchmark::DoNotOptimize(item.Data()[0]);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_HeapReadRandom);

// Each step deletes a random item and allocates one of another mixed length, inside one transaction.
void BM_HeapReplaceRandom(benchmark::State& state) {
  TBenchHeap heap;
  std::vector<uint32_t> lengths = MixedLengths(100000, 4);
  std::vector<ThvHeapRef> refs = heap.Fill(lengths);
  std::vector<uint32_t> replacements = MixedLengths(1 << 16, 5);
  std::string bytes(4096, 'y');
  std::mt19937 random(6);
  ThvBaseTransaction transaction(heap.manager, false);
  size_t step = 0;
  for (auto _ : state) {
    size_t at = random() % refs.size();
    heap.heap->Delete(transaction, refs[at]);
    refs[at] = heap.heap->Allocate(transaction, bytes.data(), replacements[step++ % replacements.size()]);
  }
  heap.manager.Commit(transaction, true);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeapReplaceRandom);

}  // namespace
}  // namespace halvo

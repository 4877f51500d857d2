// The B*-tree index: adding 1,000,000 Int32 keys in random order in one transaction, point lookups
// of random keys, and a scan of 10,000 consecutive keys. The table lives in memory, so the figures are
// the index engine's and the buffer manager's work.
#include <benchmark/benchmark.h>

#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "storage/block_access.h"
#include "storage/buffer_manager.h"
#include "storage/indices_engine.h"

namespace halvo {
namespace {

constexpr int32_t kKeys = 1000000;

// An in-memory table with one index over one Int32 field. The dictionary and the manager are
// declared before the file, access and engine objects that use them, so they are destroyed last.
struct TBenchIndex {
  TBenchIndex() {
    dictionary.AddField("N", "", ThvFieldType::hvtInt32);
    ThvKeyFieldDescriptor kf;
    // Field 0 is N, the only field added above, so the key consists of N alone.
    kf.field = 0;
    dictionary.AddIndex("ByN", "", 0).key.fields.push_back(kf);
    file = std::make_unique<ThvBaseFile>(nullptr, "bstar_tree_bench.hv1");
    file->Create(*ThvHeaderFactoryRegistry::Global().Find("HV!2"), 0, "", "hv1xDefault");
    manager.SetMaxRam(1024);
    access = std::make_unique<ThvBlockAccess>(*file, manager);
    indices = std::make_unique<ThvSimpleIndicesEngine>(*access, dictionary);
  }
  ~TBenchIndex() {
    // Users go before what they use: the engine holds on to the access object, which in turn
    // refers to the file and the manager. The manager gives up the file's blocks before the file
    // closes.
    indices.reset();
    access.reset();
    manager.ReleaseFile(*file);
    file->Close();
  }
  // Builds a key the way a stored record would give it: n is put into a zeroed record image and
  // the index's own key engine extracts the key. Both vectors are allocated on each call, so that
  // cost is part of the timings that call it.
  std::vector<uint8_t> Key(int32_t n) {
    std::vector<uint8_t> record(static_cast<size_t>(dictionary.RecordLength()), 0);
    dictionary.SetValue(record.data(), 0, &n);
    std::vector<uint8_t> key(Tree().KeyLength());
    Tree().KeyEngine().BuildKey(record.data(), 0, key.data());
    return key;
  }
  // The number 1 selects ByN, the one index the constructor adds.
  ThvStaticKeyBstarTreeIndexEngine& Tree() { return indices->Index(1); }
  // Keys 0 .. kKeys - 1 in random order, key n with reference n + 1.
  void Fill() {
    std::vector<int32_t> order(kKeys);
    std::iota(order.begin(), order.end(), 0);
    // The fixed seed gives the same insertion order on every run with the same library, so runs
    // can be compared.
    std::shuffle(order.begin(), order.end(), std::mt19937(1));
    ThvBaseTransaction transaction(manager, false);
    // The temporary vector from Key(n) lives to the end of the statement, so its data stays valid
    // throughout AddKey.
    for (int32_t n : order) Tree().AddKey(transaction, static_cast<uint64_t>(n) + 1, Key(n).data());
    manager.Commit(transaction, true);
  }

  ThvDataDictionary dictionary;
  ThvBufferManager manager;
  std::unique_ptr<ThvBaseFile> file;
  std::unique_ptr<ThvBlockAccess> access;
  std::unique_ptr<ThvSimpleIndicesEngine> indices;
};

void BM_BstarTreeInsertMillion(benchmark::State& state) {
  for (auto _ : state) {
    TBenchIndex index;
    index.Fill();
    benchmark::DoNotOptimize(index.Tree().KeyCount(nullptr));
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
// One pass is a million inserts, so a single iteration is enough. Creating and tearing down the
// index is timed with it.
BENCHMARK(BM_BstarTreeInsertMillion)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BstarTreePointLookup(benchmark::State& state) {
  TBenchIndex index;
  index.Fill();
  std::mt19937 random(2);
  auto path = index.Tree().NewPath();
  for (auto _ : state) {
    // The remainder lies in 0 .. 999999, so the lookup is for a key that Fill added.
    std::vector<uint8_t> key = index.Key(static_cast<int32_t>(random() % kKeys));
    benchmark::DoNotOptimize(index.Tree().Find(nullptr, *path, key.data()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BstarTreePointLookup);

void BM_BstarTreeRangeScan(benchmark::State& state) {
  TBenchIndex index;
  index.Fill();
  std::mt19937 random(3);
  for (auto _ : state) {
    // low is at most 989999, so the upper bound low + 9999 is at most 999998. The range therefore
    // stays inside the filled keys and holds exactly 10000 of them, the number reported per
    // iteration below.
    int32_t low = static_cast<int32_t>(random() % (kKeys - 10000));
    std::vector<uint8_t> from = index.Key(low), to = index.Key(low + 9999);
    uint64_t seen = 0;
    index.Tree().Scan(nullptr, from.data(), to.data(), [&](const uint8_t*, uint64_t ref) {
      // Adding up the references gives the callback a result that is used after the scan, so the
      // visits can't be optimised away.
      seen += ref;
      return true;
    });
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_BstarTreeRangeScan);

}  // namespace
}  // namespace halvo

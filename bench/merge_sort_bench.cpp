// Sorting 1,000,000 records of one Int32 key (plus a second Int32) through the merge sort engine,
// with its runs in memory and in temporary files, beside std::sort of the same records' keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/file_system.h"
#include "storage/merge_sort_engine.h"
#include "storage/sort_run_store_file.h"
#include "storage/sort_run_store_memory.h"

namespace halvo {
namespace {

constexpr int kKeys = 1000000;

// Makes the same random records for all sorts, once as record images for the engine and once as
// bare keys for std::sort.
struct TSortInput {
  TSortInput() {
    dictionary.AddField("K", "", ThvFieldType::hvtInt32);
    dictionary.AddField("V", "", ThvFieldType::hvtInt32);
    index.key.class_name = "ThvCompKeyDescriptor";
    index.key.fields.emplace_back();
    std::mt19937 random(42);
    size_t length = static_cast<size_t>(dictionary.RecordLength());
    records.resize(length * kKeys);
    keys.resize(kKeys);
    for (int32_t i = 0; i < kKeys; ++i) {
      // The conversion covers the whole Int32 range, so about half of the keys are negative, and
      // duplicates can occur.
      int32_t key = static_cast<int32_t>(random());
      keys[static_cast<size_t>(i)] = key;
      dictionary.SetValue(&records[length * static_cast<size_t>(i)], 0, &key);
      // The second field holds the record's position in the input.
      dictionary.SetValue(&records[length * static_cast<size_t>(i)], 1, &i);
    }
  }
  ThvDataDictionary dictionary;
  ThvIndexDescriptor index;
  std::vector<uint8_t> records;
  std::vector<int32_t> keys;
};

const TSortInput& Input() {
  static TSortInput input;
  return input;
}

// Puts every record into a new engine, then reads them all back. The store is shared by all
// passes, so it has to be usable again once an engine is gone. Only the number of records is
// checked, not their order.
void SortThrough(benchmark::State& state, ISortRunStore& store) {
  const TSortInput& input = Input();
  size_t length = static_cast<size_t>(input.dictionary.RecordLength());
  std::vector<uint8_t> record(length);
  for (auto _ : state) {
    ThvMergeSortEngine engine(store, input.index, input.dictionary);
    for (size_t i = 0; i < kKeys; ++i)
      if (engine.Put(&input.records[i * length]) != 0) state.SkipWithError("put failed");
    // Get returns 0 for each record it delivers and the loop stops at any other value. The count
    // then tells a complete read from one that stopped early.
    int64_t read = 0;
    while (engine.Get(record.data()) == 0) ++read;
    if (read != kKeys) state.SkipWithError("records lost");
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_MergeSortMemoryRuns(benchmark::State& state) {
  TMemorySortRunStore store;
  SortThrough(state, store);
}
BENCHMARK(BM_MergeSortMemoryRuns)->Unit(benchmark::kMillisecond);

void BM_MergeSortFileRuns(benchmark::State& state) {
  TFileSortRunStore store(OsFileSystem());
  SortThrough(state, store);
}
BENCHMARK(BM_MergeSortFileRuns)->Unit(benchmark::kMillisecond);

void BM_StdSortKeys(benchmark::State& state) {
  for (auto _ : state) {
    // std::sort works in place, so each pass needs a fresh unsorted copy, and making it is timed
    // too. Only 4-byte keys are moved here, not records.
    std::vector<int32_t> keys = Input().keys;
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StdSortKeys)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvo

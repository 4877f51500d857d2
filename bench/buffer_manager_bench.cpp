// Block reads and writes through the buffer manager (cache hits and misses, transactions with their
// commit) beside raw positioned reads and writes of the same blocks of the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "platform/byte_order.h"
#include "platform/file_system.h"
#include "storage/block_access.h"
#include "storage/buffer_manager.h"
#include "storage/file_header_access.h"

namespace halvo {
namespace {

constexpr uint32_t kBlocks = 2048;

// One table file of kBlocks blocks in the temporary folder, shared by every benchmark.
struct TBenchTable {
  TBenchTable() {
    IFileSystem& fs = OsFileSystem();
    std::string pattern = fs.TempFolder() + "/halvo_bench_XXXXXX";
    folder = mkdtemp(pattern.data());
    path = folder + "/bench.hv1";
    file = std::make_unique<ThvBaseFile>(&fs, path);
    file->Create(*ThvHeaderFactoryRegistry::Global().Find("HV!2"), 0, "", "hv1xDefault", 4, 64,
                 {TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false});
    ThvBlockAccess access(*file, manager);
    ThvBaseTransaction transaction(manager, false);
    auto header = access.Header(&transaction, true);
    for (uint32_t i = 1; i < kBlocks; ++i) header->AllocateBlock();
    header.reset();
    manager.Commit(transaction, true);
    raw = fs.Open(path, {TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false});
  }
  ~TBenchTable() {
    raw.reset();
    manager.ReleaseFile(*file);
    file->Close();
    file.reset();
    OsFileSystem().RemoveFile(path);
    OsFileSystem().RemoveFolder(folder);
  }
  std::vector<uint32_t> RandomBlocks(size_t n) {
    std::mt19937 random(42);
    std::vector<uint32_t> blocks(n);
    for (auto& b : blocks) b = 1 + random() % (kBlocks - 1);
    return blocks;
  }

  std::string folder, path;
  ThvBufferManager manager;
  std::unique_ptr<ThvBaseFile> file;
  std::unique_ptr<IFile> raw;
};

TBenchTable& Table() {
  static TBenchTable table;
  return table;
}

void BM_RawPread(benchmark::State& state) {
  TBenchTable& t = Table();
  std::vector<uint32_t> blocks = t.RandomBlocks(4096);
  std::vector<uint8_t> buffer(4096);
  size_t i = 0;
  for (auto _ : state) {
    t.raw->ReadAt(static_cast<int64_t>(blocks[i++ % blocks.size()]) * 4096, buffer.data(), 4096);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_RawPread);

void BM_BufferManagerReadHit(benchmark::State& state) {
  TBenchTable& t = Table();
  std::vector<uint32_t> blocks = t.RandomBlocks(4096);
  for (uint32_t b : blocks) t.manager.ReadBlock(*t.file, b, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    ThvBlockHandle handle = t.manager.ReadBlock(*t.file, blocks[i++ % blocks.size()], nullptr);
    benchmark::DoNotOptimize(handle.Data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_BufferManagerReadHit);

void BM_BufferManagerReadMiss(benchmark::State& state) {
  TBenchTable& t = Table();
  std::vector<uint32_t> blocks(kBlocks - 1);
  for (uint32_t i = 0; i < blocks.size(); ++i) blocks[i] = i + 1;
  size_t i = 0;
  for (auto _ : state) {
    if (i % blocks.size() == 0) {
      state.PauseTiming();
      t.manager.ReleaseFile(*t.file);  // every block is read from the file again
      state.ResumeTiming();
    }
    ThvBlockHandle handle = t.manager.ReadBlock(*t.file, blocks[i++ % blocks.size()], nullptr);
    benchmark::DoNotOptimize(handle.Data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_BufferManagerReadMiss);

// Writes of range(0) blocks: raw pwrite of each, against a transaction changing them and committing
// (the commit writes the changed blocks and the header, leaving the sync to the flush thread).
void BM_RawPwrite(benchmark::State& state) {
  TBenchTable& t = Table();
  std::vector<uint32_t> blocks = t.RandomBlocks(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> buffer(4096, 0);
  for (auto _ : state)
    for (uint32_t b : blocks) {
      PutU32(buffer.data() + 4, b);  // a block image that still verifies when the manager reads it
      t.raw->WriteAt(static_cast<int64_t>(b) * 4096, buffer.data(), 4096);
    }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawPwrite)->Arg(1)->Arg(64);

void BM_BufferManagerWriteCommit(benchmark::State& state) {
  TBenchTable& t = Table();
  std::vector<uint32_t> blocks = t.RandomBlocks(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    ThvBaseTransaction transaction(t.manager, false);
    for (uint32_t b : blocks) t.manager.WriteBlock(*t.file, b, &transaction).MutableData()[100] ^= 1;
    t.manager.Commit(transaction, false);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BufferManagerWriteCommit)->Arg(1)->Arg(64);

}  // namespace
}  // namespace halvo

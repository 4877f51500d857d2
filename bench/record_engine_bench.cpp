// The record engines: inserting 100,000 records in one transaction, reading them back by reference in
// random order, and scanning them all, for the static engine and the variable engine with and without
// Smart compression. Records hold an integer, a name of 8 to 40 characters in a 60-character field and
// an amount. The table lives in memory, so the figures are the engines' and the buffer manager's work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/field_converter.h"
#include "storage/record_engine_registry.h"
#include "storage/table_dictionary.h"

namespace halvo {
namespace {

constexpr size_t kRecords = 100000;

// One engine set-up to measure. The label appears in the report, and a null compression leaves the
// dictionary's compression setting untouched.
struct TEngineKind {
  const char* label;
  const char* engine;
  const char* compression;
};
// The benchmark argument is an index into this array, so a new entry also needs the DenseRange(0,
// 2) of each benchmark to grow.
constexpr TEngineKind kKinds[] = {{"static", "hv1xDefault", nullptr},
                                  {"variable", "Variable", nullptr},
                                  {"variable Smart", "Variable", "Smart"}};

ThvDataDictionary Dictionary(const TEngineKind& kind) {
  ThvDataDictionary d;
  d.AddField("Id", "", ThvFieldType::hvtInt32);
  d.AddField("Name", "", ThvFieldType::hvtNullString, 60);
  d.AddField("Amount", "", ThvFieldType::hvtDouble);
  d.record->engine = kind.engine;
  // Wrapped in a string to compare the text; == on two char pointers would compare addresses. Only
  // the variable engine gets the heap record descriptor and, if named, a compression engine.
  if (std::string(kind.engine) == "Variable") {
    d.record->class_name = "ThvHeapRecordDescriptor";
    d.record->heap = ThvHeapDescriptor{};
    d.record->heap->block_heap_engine = "hv1xDefault";
    if (kind.compression) d.record->compression_engine = kind.compression;
  }
  return d;
}

// The fixed seed and the same order of random calls give every engine kind the same values, so
// their figures differ by engine and not by data.
std::vector<std::vector<uint8_t>> Rows(const ThvDataDictionary& d) {
  std::mt19937 random(11);
  std::vector<std::vector<uint8_t>> rows(kRecords, std::vector<uint8_t>(static_cast<size_t>(d.RecordLength()), 0));
  for (size_t i = 0; i < kRecords; ++i) {
    PutFieldValue(d, rows[i].data(), 0, static_cast<int32_t>(i));
    // The length is 8 plus 0 to 32. A name is one letter repeated, chosen by row number: row 0
    // uses 'a', row 27 uses 'b'. Such names are very repetitive, which matters when reading the
    // Smart figures.
    PutFieldValue(d, rows[i].data(), 1, std::string(8 + random() % 33, static_cast<char>('a' + i % 26)));
    // Amounts from 0.00 to 999.99 in steps of a hundredth.
    PutFieldValue(d, rows[i].data(), 2, static_cast<double>(random() % 100000) / 100.0);
  }
  return rows;
}

struct TBenchTable {
  // Members are initialised in the order they are declared, so dictionary has to stay above rows,
  // which are laid out from it.
  explicit TBenchTable(const TEngineKind& kind) : dictionary(Dictionary(kind)), rows(Rows(dictionary)) {
    manager.SetMaxRam(512);
    file = std::make_unique<ThvBaseFile>(nullptr, "record_bench.hv1");
    CreateTableFile(*file, manager, dictionary);
    access = std::make_unique<ThvBlockAccess>(*file, manager);
    engine = CreateRecordEngine(*access, dictionary);
  }
  ~TBenchTable() {
    // The engine goes before the access object it was made from, and the manager releases the
    // file's blocks before the file is closed.
    engine.reset();
    access.reset();
    manager.ReleaseFile(*file);
    file->Close();
  }
  void Fill() {
    // Starts over so that refs stays parallel to rows: refs[i] is the reference of row i.
    refs.clear();
    refs.reserve(rows.size());
    ThvBaseTransaction transaction(manager, false);
    for (const auto& row : rows) refs.push_back(engine->Insert(transaction, row.data()));
    manager.Commit(transaction, true);
    // The engine is told that the transaction is over only after the commit.
    engine->EndTransaction();
  }

  ThvBufferManager manager;
  ThvDataDictionary dictionary;
  std::vector<std::vector<uint8_t>> rows;
  std::unique_ptr<ThvBaseFile> file;
  std::unique_ptr<ThvBlockAccess> access;
  std::unique_ptr<ThvBaseRecordEngine> engine;
  std::vector<ThvRecordRef> refs;
};

void BM_RecordEngineFill(benchmark::State& state) {
  const TEngineKind& kind = kKinds[state.range(0)];
  for (auto _ : state) {
    // Making the table, with its 100000 generated rows, and destroying it are left out; only Fill
    // is timed.
    state.PauseTiming();
    auto table = std::make_unique<TBenchTable>(kind);
    state.ResumeTiming();
    table->Fill();
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
  state.SetLabel(kind.label);
}
BENCHMARK(BM_RecordEngineFill)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_RecordEngineReadRandom(benchmark::State& state) {
  const TEngineKind& kind = kKinds[state.range(0)];
  TBenchTable table(kind);
  table.Fill();
  // The copy is shuffled, so table.refs keeps its match with the rows.
  std::vector<ThvRecordRef> order = table.refs;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  // Read writes a whole record image, so the buffer takes its size from the engine. It is
  // allocated once and reused by each read.
  std::vector<uint8_t> image(static_cast<size_t>(table.engine->RecordLength()));
  size_t i = 0;
  for (auto _ : state) {
    table.engine->Read(nullptr, order[i], image.data());
    benchmark::DoNotOptimize(image.data());
    // Wraps to the start after the last reference, so any number of iterations works; from then on
    // the same order repeats.
    if (++i == order.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel(kind.label);
}
BENCHMARK(BM_RecordEngineReadRandom)->DenseRange(0, 2);

void BM_RecordEngineScan(benchmark::State& state) {
  const TEngineKind& kind = kKinds[state.range(0)];
  TBenchTable table(kind);
  table.Fill();
  for (auto _ : state) {
    size_t seen = 0;
    ThvRecordScan scan;
    // Called for each record. Handing the pointer to DoNotOptimize keeps the access from being
    // dropped, and the 0 returned lets the scan go on.
    scan.callback = [&](const uint8_t* record, ThvRecordRef) {
      benchmark::DoNotOptimize(record);
      ++seen;
      return 0;
    };
    // Set afresh for each pass, so that every scan starts from the beginning and not from a
    // position left by the one before.
    ThvRecordRef position = 0;
    table.engine->ScanForward(nullptr, position, scan);
    // The rate below counts kRecords for each pass, which is right only if the scan visited them
    // all.
    if (seen != kRecords) state.SkipWithError("the scan missed records");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
  state.SetLabel(kind.label);
}
BENCHMARK(BM_RecordEngineScan)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvo

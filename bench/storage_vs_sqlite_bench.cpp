// The storage engine beside SQLite, the same work in the same run: inserting 1,000,000 records with
// one index in one transaction, 100,000 point lookups by key, a range scan of 100,000 records along
// the index, and sorting 1,000,000 keys. Both sides read each record a lookup or the scan finds. Each benchmark times both sides in every iteration; its time is our side's, and the
// counters give both times in seconds and their ratio ("ours/sqlite": below 1 we are faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/sqlite_side.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "storage/indices_engine.h"
#include "storage/merge_sort_engine.h"
#include "storage/record_engine_registry.h"
#include "storage/sort_run_store_memory.h"
#include "storage/table_dictionary.h"
#include "storage/table_names.h"

namespace halvo {
namespace {

using bench::TSqliteDatabase;
using bench::TSqliteStatement;

constexpr int kRecords = 1000000;
constexpr int kLookups = 100000;
constexpr int kRangeRecords = 100000;

// The records of every benchmark: unique even keys in random order, a value, and a short name.
struct TWorkload {
  TWorkload() {
    keys.resize(kRecords);
    std::iota(keys.begin(), keys.end(), 0);
    for (auto& k : keys) k *= 2;
    std::mt19937 random(42);
    std::shuffle(keys.begin(), keys.end(), random);
    names.reserve(kRecords);
    for (int32_t k : keys) names.push_back("name " + std::to_string(k));
    lookups.resize(kLookups);
    for (auto& k : lookups) k = keys[random() % kRecords];
    range_low = 2 * (kRecords / 3);
    range_high = range_low + 2 * kRangeRecords;  // kRangeRecords keys in [low, high)
  }
  int32_t Value(int i) const { return i; }

  std::vector<int32_t> keys;
  std::vector<std::string> names;
  std::vector<int32_t> lookups;
  int32_t range_low, range_high;
};

const TWorkload& Work() {
  static TWorkload work;
  return work;
}

// A folder in the temporary folder for this run's database files, removed at exit.
struct TBenchFolder {
  TBenchFolder() {
    path = OsFileSystem().TempFolder() + "/halvo_bench_vs_sqlite_" + std::to_string(CurrentProcessId());
    OsFileSystem().CreateFolder(path);
  }
  ~TBenchFolder() {
    for (const std::string& name : OsFileSystem().List(path, "*")) OsFileSystem().RemoveFile(JoinPath(path, name));
    OsFileSystem().RemoveFolder(path);
  }
  std::string File(const std::string& name) const { return JoinPath(path, name); }
  std::string path;
};

TBenchFolder& Folder() {
  static TBenchFolder folder;
  return folder;
}

double SecondsOf(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The times of both sides over a benchmark's iterations.
class TComparison {
 public:
  explicit TComparison(benchmark::State& state) : state_(state) {}
  // One iteration; the benchmark's time is our side's.
  void Add(double ours, double sqlite) {
    ours_ += ours;
    sqlite_ += sqlite;
    state_.SetIterationTime(ours);
  }
  // Call after the loop: items each iteration handled.
  void Finish(int64_t items) {
    double n = static_cast<double>(state_.iterations());
    state_.counters["ours_s"] = ours_ / n;
    state_.counters["sqlite_s"] = sqlite_ / n;
    state_.counters["ours/sqlite"] = ours_ / sqlite_;
    state_.SetItemsProcessed(static_cast<int64_t>(state_.iterations()) * items);
  }

 private:
  benchmark::State& state_;
  double ours_ = 0, sqlite_ = 0;
};

// ---- SQLite

// Both sides cache this much of their files.
constexpr int kCacheMegabytes = 64;

void SqliteCreate(TSqliteDatabase& db, bool indexed) {
  db.Execute(("PRAGMA cache_size = -" + std::to_string(kCacheMegabytes * 1024)).c_str());
  db.Execute("CREATE TABLE t (k INTEGER, v INTEGER, name TEXT)");
  if (indexed) db.Execute("CREATE INDEX t_k ON t (k)");
}

void SqliteFill(TSqliteDatabase& db) {
  const TWorkload& work = Work();
  db.Execute("BEGIN");
  TSqliteStatement insert(db.Handle(), "INSERT INTO t (k, v, name) VALUES (?, ?, ?)");
  for (int i = 0; i < kRecords; ++i) {
    insert.Bind(1, work.keys[static_cast<size_t>(i)]).Bind(2, work.Value(i)).Bind(3, work.names[static_cast<size_t>(i)]);
    insert.Step();
    insert.Reset();
  }
  db.Execute("COMMIT");
}

// The filled databases the reading benchmarks share: t with the index, u without.
struct TSqliteTables {
  TSqliteTables() : indexed(Folder().File("indexed.db")), plain(Folder().File("plain.db")) {
    SqliteCreate(indexed, true);
    SqliteFill(indexed);
    SqliteCreate(plain, false);
    SqliteFill(plain);
  }
  TSqliteDatabase indexed;
  TSqliteDatabase plain;
};

TSqliteTables& Sqlite() {
  static TSqliteTables tables;
  return tables;
}

int64_t SqliteLookups() {
  TSqliteStatement select(Sqlite().indexed.Handle(), "SELECT v FROM t WHERE k = ?");
  int64_t sum = 0;
  for (int32_t k : Work().lookups) {
    select.Bind(1, k);
    if (!select.Step()) throw std::runtime_error("a key is missing");
    sum += select.Column(0);
    select.Reset();
  }
  return sum;
}

int64_t SqliteRange() {
  TSqliteStatement select(Sqlite().indexed.Handle(), "SELECT k, v FROM t WHERE k >= ? AND k < ? ORDER BY k");
  select.Bind(1, Work().range_low).Bind(2, Work().range_high);
  int64_t rows = 0;
  while (select.Step()) ++rows;
  if (rows != kRangeRecords) throw std::runtime_error("the range lost rows");
  return rows;
}

int64_t SqliteSort() {
  TSqliteStatement select(Sqlite().plain.Handle(), "SELECT k, v FROM t ORDER BY k");
  int64_t rows = 0, last = -1;
  while (select.Step()) {
    if (select.Column(0) < last) throw std::runtime_error("not sorted");
    last = select.Column(0);
    ++rows;
  }
  if (rows != kRecords) throw std::runtime_error("the sort lost rows");
  return rows;
}

// ---- ours

// The records as the merge sort engine takes them: k and v as Int32, name as a NullString of 20.
struct TSortRecords {
  TSortRecords() {
    dictionary.AddField("K", "", ThvFieldType::hvtInt32);
    dictionary.AddField("V", "", ThvFieldType::hvtInt32);
    dictionary.AddField("Name", "", ThvFieldType::hvtNullString, 20);
    index.key.class_name = "ThvCompKeyDescriptor";
    index.key.fields.emplace_back();
    length = static_cast<size_t>(dictionary.RecordLength());
    images.resize(length * kRecords);
    const TWorkload& work = Work();
    for (int i = 0; i < kRecords; ++i) {
      uint8_t* record = &images[length * static_cast<size_t>(i)];
      int32_t v = work.Value(i);
      std::string name = work.names[static_cast<size_t>(i)];
      name.resize(21, '\0');
      dictionary.SetValue(record, 0, &work.keys[static_cast<size_t>(i)]);
      dictionary.SetValue(record, 1, &v);
      dictionary.SetValue(record, 2, name.data());
    }
  }
  ThvDataDictionary dictionary;
  ThvIndexDescriptor index;
  size_t length;
  std::vector<uint8_t> images;
};

const TSortRecords& SortRecords() {
  static TSortRecords records;
  return records;
}

// A table of ours in its own file: the records in the static record engine, the index "ByK" on k
// (duplicates allowed, as SQLite's) beside the sequential index every table has.
class TOurTable {
 public:
  explicit TOurTable(const std::string& name) : manager_(&OsFileSystem(), Folder().path) {
    manager_.SetMaxRam(kCacheMegabytes);
    manager_.SetTempStoreSize(2048);
    dictionary_ = SortRecords().dictionary;
    ThvIndexDescriptor& index = dictionary_.AddIndex("ByK", "", 0);
    index.key.fields.emplace_back();  // field 0, ascending
    path_ = ThvTableFileNames().MainFile(Folder().path, name);
    file_ = std::make_unique<ThvBaseFile>(&OsFileSystem(), path_);
    CreateTableFile(*file_, manager_, dictionary_);
    access_ = std::make_unique<ThvBlockAccess>(*file_, manager_);
    records_ = CreateRecordEngine(*access_, dictionary_);
    indices_ = std::make_unique<ThvSimpleIndicesEngine>(*access_, dictionary_);
    indices_->Open(nullptr);
  }
  ~TOurTable() {
    indices_.reset();
    records_.reset();
    access_.reset();
    manager_.ReleaseFile(*file_);
    file_->Close();
    file_.reset();
    OsFileSystem().RemoveFile(path_);
  }

  // Every record of the workload in one transaction, committed to disk.
  void Fill() {
    const TSortRecords& input = SortRecords();
    ThvBaseTransaction transaction(manager_, false);
    for (size_t i = 0; i < kRecords; ++i) {
      const uint8_t* record = &input.images[i * input.length];
      ThvRecordRef ref = records_->Insert(transaction, record);
      indices_->InsertRecord(transaction, record, ref);
    }
    manager_.Commit(transaction, true);
  }

  int64_t Lookups() {
    ThvStaticKeyBstarTreeIndexEngine& index = indices_->Index(1);
    auto path = index.NewPath();
    std::vector<uint8_t> key(index.KeyLength()), record(static_cast<size_t>(dictionary_.RecordLength()));
    int64_t sum = 0;
    int32_t v = 0;
    for (int32_t k : Work().lookups) {
      KeyOf(k, key.data());
      if (!index.Find(nullptr, *path, key.data())) throw std::runtime_error("a key is missing");
      records_->Read(nullptr, path->Ref(), record.data());
      dictionary_.GetValue(record.data(), 1, &v);
      sum += v;
    }
    return sum;
  }

  int64_t Range() {
    ThvStaticKeyBstarTreeIndexEngine& index = indices_->Index(1);
    std::vector<uint8_t> low(index.KeyLength()), high(index.KeyLength());
    std::vector<uint8_t> record(static_cast<size_t>(dictionary_.RecordLength()));
    KeyOf(Work().range_low, low.data());
    KeyOf(Work().range_high - 2, high.data());  // keys are even: the same records as k < high
    int64_t rows = 0;
    index.Scan(nullptr, low.data(), high.data(), [&](const uint8_t*, ThvRecordRef ref) {
      records_->Read(nullptr, ref, record.data());
      ++rows;
      return true;
    });
    if (rows != kRangeRecords) throw std::runtime_error("the range lost records");
    return rows;
  }

 private:
  void KeyOf(int32_t k, uint8_t* key) {
    std::vector<uint8_t> record(static_cast<size_t>(dictionary_.RecordLength()), 0);
    dictionary_.SetValue(record.data(), 0, &k);
    indices_->Index(1).KeyEngine().BuildKey(record.data(), 0, key);
  }

  ThvBufferManager manager_;
  ThvDataDictionary dictionary_;
  std::string path_;
  std::unique_ptr<ThvBaseFile> file_;
  std::unique_ptr<ThvBlockAccess> access_;
  std::unique_ptr<ThvBaseRecordEngine> records_;
  std::unique_ptr<ThvSimpleIndicesEngine> indices_;
};

// The filled table the reading benchmarks share.
TOurTable& Ours() {
  static TOurTable table("shared");
  static bool filled = (table.Fill(), true);
  benchmark::DoNotOptimize(filled);
  return table;
}

int64_t OurSort() {
  const TSortRecords& input = SortRecords();
  TMemorySortRunStore store;
  ThvMergeSortEngine engine(store, input.index, input.dictionary);
  for (size_t i = 0; i < kRecords; ++i)
    if (engine.Put(&input.images[i * input.length]) != 0) throw std::runtime_error("put failed");
  std::vector<uint8_t> record(input.length);
  int64_t rows = 0;
  int32_t last = -1, key = 0;
  while (engine.Get(record.data()) == 0) {
    input.dictionary.GetValue(record.data(), 0, &key);
    if (key < last) throw std::runtime_error("not sorted");
    last = key;
    ++rows;
  }
  if (rows != kRecords) throw std::runtime_error("the sort lost records");
  return rows;
}

// ---- the benchmarks

void BM_InsertWithIndexOneTransaction(benchmark::State& state) {
  int run = 0;
  TComparison times(state);
  for (auto _ : state) {
    std::string path = Folder().File("insert" + std::to_string(run++) + ".db");
    double ours = 0;
    {
      TOurTable table("insert" + std::to_string(run));
      ours = SecondsOf([&] { table.Fill(); });
    }
    double sqlite = SecondsOf([&] {
      TSqliteDatabase db(path);
      SqliteCreate(db, true);
      SqliteFill(db);
    });
    OsFileSystem().RemoveFile(path);
    times.Add(ours, sqlite);
  }
  times.Finish(kRecords);
}
BENCHMARK(BM_InsertWithIndexOneTransaction)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_PointLookups(benchmark::State& state) {
  Sqlite();
  Ours();
  TComparison times(state);
  for (auto _ : state) {
    int64_t ours_sum = 0, sqlite_sum = 0;
    double ours = SecondsOf([&] { ours_sum = Ours().Lookups(); });
    double sqlite = SecondsOf([&] { sqlite_sum = SqliteLookups(); });
    if (ours_sum != sqlite_sum) state.SkipWithError("the two sides found different records");
    times.Add(ours, sqlite);
  }
  times.Finish(kLookups);
}
BENCHMARK(BM_PointLookups)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_RangeScan(benchmark::State& state) {
  Sqlite();
  Ours();
  TComparison times(state);
  for (auto _ : state) {
    double ours = SecondsOf([] { Ours().Range(); });
    double sqlite = SecondsOf([] { SqliteRange(); });
    times.Add(ours, sqlite);
  }
  times.Finish(kRangeRecords);
}
BENCHMARK(BM_RangeScan)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_Sort1MKeys(benchmark::State& state) {
  Sqlite();
  SortRecords();
  TComparison times(state);
  for (auto _ : state) {
    double ours = SecondsOf([] { OurSort(); });
    double sqlite = SecondsOf([] { SqliteSort(); });
    times.Add(ours, sqlite);
  }
  times.Finish(kRecords);
}
BENCHMARK(BM_Sort1MKeys)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace halvo

// The memory table against a plain vector of structs holding the same values: appending rows,
// building an index, indexed lookups and a sort, in rows per second, with heap bytes per row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dataset/mem_table.h"
#include "platform/process.h"

namespace halvo {
namespace {

constexpr int kRows = 1000000;

// The same six values as a table row. The name has room for the 20 characters of the table's field
// and a terminating zero.
struct PlainRow {
  int32_t id;
  char name[21];
  double amount;
  int64_t big;
  double when;
  bool flag;
};

std::string NameOf(int i) { return "name" + std::to_string((i * 7919) % kRows); }

std::unique_ptr<TjexMemTable> MakeTable() {
  auto t = std::make_unique<TjexMemTable>();
  t->FieldDefs().Add("ID", ftInteger);
  t->FieldDefs().Add("NAME", ftString, 20);
  t->FieldDefs().Add("AMOUNT", ftFloat);
  t->FieldDefs().Add("BIG", ftLargeint);
  t->FieldDefs().Add("WHEN", ftDateTime);
  t->FieldDefs().Add("FLAG", ftBoolean);
  t->Open();
  return t;
}

// Fields are looked up by name once, before the loop, so the lookups are not repeated for each
// row.
void Fill(TjexMemTable& t) {
  TField& id = t.FieldByName("ID");
  TField& name = t.FieldByName("NAME");
  TField& amount = t.FieldByName("AMOUNT");
  TField& big = t.FieldByName("BIG");
  TField& when = t.FieldByName("WHEN");
  TField& flag = t.FieldByName("FLAG");
  for (int i = 0; i < kRows; ++i) {
    t.Append();
    id.SetAsInteger(i);
    name.SetAsString(NameOf(i));
    // Amounts repeat every 1000 rows, from 0 to 1248.75, so each is shared by 1000 rows. A sort by
    // amount therefore has to fall back on the ID to order them.
    amount.SetAsFloat((i % 1000) * 1.25);
    // Widened to 64 bits before the shift, since the last row gives about 1.05 trillion.
    big.SetAsLargeInt(int64_t{i} << 20);
    when.SetAsDateTime(45000 + i / 86400.0);
    flag.SetAsBoolean(i % 2 == 0);
    t.Post();
  }
}

// Holds the values that Fill writes to the table, so keep the two in step. The vector is not
// reserved, so its regrowth counts in the append time and its spare capacity in the bytes per row.
std::vector<PlainRow> FillPlain() {
  std::vector<PlainRow> v;
  for (int i = 0; i < kRows; ++i) {
    PlainRow r{};
    r.id = i;
    std::string n = NameOf(i);
    // copy adds no terminator. The zeroed struct supplies it, as at most 20 of the 21 characters
    // are written, and the string comparison in BM_VectorBuildIndex depends on it.
    n.copy(r.name, 20);
    r.amount = (i % 1000) * 1.25;
    r.big = int64_t{i} << 20;
    r.when = 45000 + i / 86400.0;
    r.flag = i % 2 == 0;
    v.push_back(r);
  }
  return v;
}

void BM_MemTableAppend(benchmark::State& state) {
  for (auto _ : state) {
    int64_t before = HeapAllocatedBytes();
    auto t = MakeTable();
    Fill(*t);
    // Taken while the table is still alive, so the difference is what it holds, including its
    // fixed overhead spread over the rows. Each pass overwrites the counter, so the last one is
    // reported.
    state.counters["bytes_per_row"] = static_cast<double>(HeapAllocatedBytes() - before) / kRows;
    // Freeing a million rows is kept out of the append time.
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  // kIsRate divides the value by the elapsed time, so the total over all passes is given: 2 passes
  // count as 2000000 rows.
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemTableAppend)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_VectorAppend(benchmark::State& state) {
  for (auto _ : state) {
    int64_t before = HeapAllocatedBytes();
    std::vector<PlainRow> v = FillPlain();
    state.counters["bytes_per_row"] = static_cast<double>(HeapAllocatedBytes() - before) / kRows;
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VectorAppend)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_MemTableBuildIndex(benchmark::State& state) {
  auto t = MakeTable();
  Fill(*t);
  int n = 0;
  for (auto _ : state) {
    int64_t before = HeapAllocatedBytes();
    // The number makes each name new: BYNAME0, then BYNAME1. Earlier indexes stay on the table, so
    // the memory is measured afresh for each pass.
    t->AddIndex("BYNAME" + std::to_string(n++), "NAME", mtcoIgnoreLocale);
    state.counters["index_bytes_per_row"] = static_cast<double>(HeapAllocatedBytes() - before) / kRows;
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemTableBuildIndex)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_VectorBuildIndex(benchmark::State& state) {
  std::vector<PlainRow> v = FillPlain();
  for (auto _ : state) {
    // The index is a sorted list of pointers and the rows stay where they are. The pointers remain
    // valid because v does not change after it is filled.
    std::vector<const PlainRow*> index;
    index.reserve(v.size());
    for (const PlainRow& r : v) index.push_back(&r);
    std::sort(index.begin(), index.end(),
              [](const PlainRow* a, const PlainRow* b) { return std::string_view(a->name) < std::string_view(b->name); });
    benchmark::DoNotOptimize(index.data());
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VectorBuildIndex)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_MemTableIndexedLookup(benchmark::State& state) {
  auto t = MakeTable();
  Fill(*t);
  t->SetIndexFieldNames("ID");
  for (auto _ : state) {
    int64_t hits = 0;
    for (int i = 0; i < kRows; ++i) {
      // 48271 shares no factor with 1000000, so the keys run through every ID exactly once in a
      // jumping order: 0, 48271, 96542 and so on. The product needs 64 bits.
      int32_t key = static_cast<int32_t>((static_cast<int64_t>(i) * 48271) % kRows);
      hits += t->FindKey({Variant(key)}) ? 1 : 0;
    }
    // Every key exists, so a lower count means that the lookup failed and the figure is worthless.
    if (hits != kRows) state.SkipWithError("lookup missed");
  }
  state.counters["lookups_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemTableIndexedLookup)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_VectorIndexedLookup(benchmark::State& state) {
  std::vector<PlainRow> v = FillPlain();
  for (auto _ : state) {
    int64_t hits = 0;
    for (int i = 0; i < kRows; ++i) {
      int32_t key = static_cast<int32_t>((static_cast<int64_t>(i) * 48271) % kRows);
      // FillPlain adds rows in rising id order, so the vector can be searched directly without a
      // separate index.
      auto it = std::lower_bound(v.begin(), v.end(), key, [](const PlainRow& r, int32_t k) { return r.id < k; });
      // lower_bound gives the first id not below the key, which may be the end or a larger id, so
      // both are checked.
      hits += it != v.end() && it->id == key ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["lookups_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VectorIndexedLookup)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MemTableSort(benchmark::State& state) {
  auto t = MakeTable();
  Fill(*t);
  bool desc = false;
  for (auto _ : state) {
    // The direction changes with each pass, so a later pass has to reorder the rows instead of
    // meeting them already sorted.
    t->SortOn("AMOUNT;ID", desc ? mtcoDescending : 0);
    desc = !desc;
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemTableSort)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_VectorSort(benchmark::State& state) {
  std::vector<PlainRow> v = FillPlain();
  bool desc = false;
  for (auto _ : state) {
    // Equal amounts are decided by the id, which is unique, so no two rows tie and the result is
    // fully determined although std::sort is not stable.
    std::sort(v.begin(), v.end(), [desc](const PlainRow& a, const PlainRow& b) {
      bool less = a.amount != b.amount ? a.amount < b.amount : a.id < b.id;
      bool greater = a.amount != b.amount ? a.amount > b.amount : a.id > b.id;
      return desc ? greater : less;
    });
    desc = !desc;
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VectorSort)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace halvo

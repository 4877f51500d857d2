/*
 * Times writing a memory table to a stream in the binary format and reading it back, beside a
 * plain memcpy of the same bytes as a yardstick. Table() builds the rows and Saved() serialises
 * them, each once on first use and outside the timed loops. Load and memcpy take their input from
 * Saved(), which itself calls Table(). All three benchmarks report bytes per second from the size
 * of the saved stream, so their figures compare directly.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dataset/binary_stream_format.h"

namespace halvo {
namespace {

constexpr int kRows = 1000000;

// A table of 1,000,000 rows of six mixed fields, made once for all benchmarks of this file.
TjexMemTable& Table() {
  static std::unique_ptr<TjexMemTable> table = [] {
    auto t = std::make_unique<TjexMemTable>();
    t->FieldDefs().Add("ID", ftInteger);
    t->FieldDefs().Add("NAME", ftString, 20);
    t->FieldDefs().Add("PRICE", ftFloat);
    t->FieldDefs().Add("WHEN", ftDateTime);
    t->FieldDefs().Add("ACTIVE", ftBoolean);
    t->FieldDefs().Add("BIG", ftLargeint);
    t->Open();
    TField& id = t->FieldByName("ID");
    TField& name = t->FieldByName("NAME");
    TField& price = t->FieldByName("PRICE");
    TField& when = t->FieldByName("WHEN");
    TField& active = t->FieldByName("ACTIVE");
    TField& big = t->FieldByName("BIG");
    for (int i = 0; i < kRows; ++i) {
      t->Append();
      id.SetAsInteger(i);
      name.SetAsString("customer " + std::to_string(i % 5000));
      price.SetAsFloat(i * 0.25);
      // 86400 is the seconds in a day, so each row is one second later: row 86400 gets 45001.0.
      when.SetAsDateTime(45000 + i / 86400.0);
      active.SetAsBoolean(i % 3 == 0);
      // Widened before multiplying, as the last row gives 1000001999997, far beyond 32 bits.
      big.SetAsLargeInt(int64_t{i} * 1000003);
      t->Post();
    }
    return t;
  }();
  return *table;
}

const TMemoryStream& Saved() {
  static TMemoryStream bytes = [] {
    TMemoryStream s;
    TTolvaBinaryStreamFormat f;
    Table().SaveToStreamViaFormat(s, &f);
    return s;
  }();
  return bytes;
}

void BM_BinaryStreamSave(benchmark::State& state) {
  TjexMemTable& t = Table();
  TTolvaBinaryStreamFormat f;
  int64_t bytes = 0;
  for (auto _ : state) {
    TMemoryStream s;
    t.SaveToStreamViaFormat(s, &f);
    bytes = s.Size();
    benchmark::DoNotOptimize(s.Memory());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_BinaryStreamSave)->Unit(benchmark::kMillisecond);

void BM_BinaryStreamLoad(benchmark::State& state) {
  const TMemoryStream& saved = Saved();
  TTolvaBinaryStreamFormat f;
  for (auto _ : state) {
    // A new stream and table for each pass, so no load starts from what an earlier one left.
    // Making and destroying them is part of the timed work.
    TMemoryStream s(saved.Bytes());
    TjexMemTable t;
    t.LoadFromStreamViaFormat(s, &f);
    benchmark::DoNotOptimize(t.RecordCount());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(saved.Bytes().size()));
}
BENCHMARK(BM_BinaryStreamLoad)->Unit(benchmark::kMillisecond);

// A memcpy of as many bytes as the saved stream holds.
void BM_BinaryStreamMemcpy(benchmark::State& state) {
  const std::vector<uint8_t>& src = Saved().Bytes();
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_BinaryStreamMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvo

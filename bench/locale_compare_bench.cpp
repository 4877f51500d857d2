// The cost of one string comparison by each rule an index key or a memory table may use.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/locale_compare.h"

namespace halvo {
namespace {

// The two names agree up to "Han" and differ only at the next character, so a comparison has to go
// through nearly the whole string.
const std::u16string kWideA = u"M\u00FCller-L\u00FCdenscheid, Hans";
const std::u16string kWideB = u"M\u00FCller-L\u00FCdenscheid, Hanna";
// The literal is split after \xFC because a hex escape takes in every hex digit that follows, and
// the "de" of the next part would become part of it.
const std::string kNarrowA =
    "M\xFCller-L\xFC"
    "denscheid, Hans";
const std::string kNarrowB =
    "M\xFCller-L\xFC"
    "denscheid, Hanna";

void BM_CodePointWide(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CompareByCodePoint(kWideA, kWideB, state.range(0) != 0));
}
BENCHMARK(BM_CodePointWide)->Arg(0)->Arg(1);

void BM_CodePointNarrow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CompareByCodePoint(kNarrowA, kNarrowB, state.range(0) != 0));
}
BENCHMARK(BM_CodePointNarrow)->Arg(0)->Arg(1);

void BM_LocaleWide(benchmark::State& state) {
  TLocaleCompareFlags flags;
  flags.IgnoreCase = state.range(0) != 0;
  // Fetched once before the loop, so only Compare is timed; BM_CollatorLookup measures ForId on
  // its own.
  auto collator = TLocaleCollator::ForId(0x0407, flags);
  for (auto _ : state) benchmark::DoNotOptimize(collator->Compare(kWideA, kWideB));
}
BENCHMARK(BM_LocaleWide)->Arg(0)->Arg(1);

void BM_LocaleNarrow(benchmark::State& state) {
  auto collator = TLocaleCollator::ForId(0x0407);
  for (auto _ : state) benchmark::DoNotOptimize(collator->Compare(kNarrowA, kNarrowB));
}
BENCHMARK(BM_LocaleNarrow);

void BM_CollatorLookup(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TLocaleCollator::ForId(0x0407));
}
BENCHMARK(BM_CollatorLookup);

}  // namespace
}  // namespace halvo

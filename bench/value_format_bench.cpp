/*
 * Measures how fast the binary formatter encodes and decodes two loads: many small mixed values
 * and one large byte array. Each load has a plain memcpy benchmark beside it, so the formatter's
 * cost can be read against the cost of only moving the bytes. The input is built before the timed
 * loop, while streams and formatters are made anew in each iteration and count towards the time.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "transport/binary_stream_formatter.h"
#include "transport/variant_list.h"

namespace halvo {
namespace {

// 10,000 values of mixed kinds, as an argument list carries them.
std::vector<Variant> MixedValues() {
  std::vector<Variant> values;
  values.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    // Eight kinds take turns, so 10,000 values give 1,250 of each.
    switch (i % 8) {
      case 0: values.emplace_back(i); break;
      case 1: values.emplace_back(i * 0.25 + 0.1); break;
      case 2: values.emplace_back("name " + std::to_string(i)); break;
      // The one-letter u16string makes + join text; adding a bare char16_t to the literal would
      // move the pointer instead. For i = 19 the letter is 't'.
      case 3: values.emplace_back(u"wide text \u00e9 " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26))); break;
      case 4: values.emplace_back(i % 3 == 0); break;
      case 5: values.push_back(Variant::FromDateTime(38046.5 + i)); break;
      case 6: values.push_back(Variant::Null()); break;
      // The cast keeps the low byte: i = 263 fills the array with 7.
      case 7: values.push_back(Variant::ByteArray(std::vector<uint8_t>(16, static_cast<uint8_t>(i)))); break;
    }
  }
  return values;
}

std::vector<uint8_t> Encode(const std::vector<Variant>& values) {
  TMemoryStream s;
  TTolvaCustomBinaryTransportStreamFormatter f;
  f.SetStream(&s);
  for (const Variant& v : values) f.WriteVariant("ARG", v);
  return s.Bytes();
}

void BM_EncodeMixedArguments(benchmark::State& state) {
  const std::vector<Variant> values = MixedValues();
  int64_t bytes = 0;
  for (auto _ : state) {
    TMemoryStream s;
    TTolvaCustomBinaryTransportStreamFormatter f;
    f.SetStream(&s);
    for (const Variant& v : values) f.WriteVariant("ARG", v);
    // The values do not change, so the size from the last iteration holds for all of them.
    bytes = s.Size();
    benchmark::DoNotOptimize(s.Memory());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_EncodeMixedArguments);

void BM_DecodeMixedArguments(benchmark::State& state) {
  const std::vector<uint8_t> wire = Encode(MixedValues());
  for (auto _ : state) {
    TMemoryStream s(wire);
    TTolvaCustomBinaryTransportStreamFormatter f;
    f.SetStream(&s);
    TTolvaVariantList args;
    // The count must equal the number of values MixedValues makes, since it is not read from the
    // stream.
    for (int i = 0; i < 10000; ++i) args.Add(f.ReadVariant("ARG"));
    benchmark::DoNotOptimize(args.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_DecodeMixedArguments);

void BM_MemcpyMixedArgumentBytes(benchmark::State& state) {
  const std::vector<uint8_t> wire = Encode(MixedValues());
  std::vector<uint8_t> dst(wire.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), wire.data(), wire.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_MemcpyMixedArgumentBytes);

constexpr size_t kByteArraySize = 16 << 20;

void BM_EncodeByteArray16MiB(benchmark::State& state) {
  const Variant value = Variant::ByteArray(std::vector<uint8_t>(kByteArraySize, 0x5a));
  for (auto _ : state) {
    TMemoryStream s;
    TTolvaCustomBinaryTransportStreamFormatter f;
    f.SetStream(&s);
    f.WriteVariant("DATA", value);
    benchmark::DoNotOptimize(s.Memory());
  }
  // Only the payload is counted, not any bytes the formatter adds, so the three 16 MiB benchmarks
  // divide the same amount by their times.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kByteArraySize));
}
BENCHMARK(BM_EncodeByteArray16MiB);

void BM_DecodeByteArray16MiB(benchmark::State& state) {
  const std::vector<uint8_t> wire = Encode({Variant::ByteArray(std::vector<uint8_t>(kByteArraySize, 0x5a))});
  for (auto _ : state) {
    TMemoryStream s(wire);
    TTolvaCustomBinaryTransportStreamFormatter f;
    f.SetStream(&s);
    Variant v = f.ReadVariant("DATA");
    benchmark::DoNotOptimize(v.Bytes().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kByteArraySize));
}
BENCHMARK(BM_DecodeByteArray16MiB);

void BM_MemcpyByteArray16MiB(benchmark::State& state) {
  std::vector<uint8_t> src(kByteArraySize, 0x5a), dst(kByteArraySize);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kByteArraySize);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kByteArraySize));
}
BENCHMARK(BM_MemcpyByteArray16MiB);

}  // namespace
}  // namespace halvo

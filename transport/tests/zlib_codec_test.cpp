/*
 * Checks ZlibCompress and ZlibDecompress from both ends. One parameterized suite packs inputs and
 * expects the same bytes back, with and without a size limit; the other feeds damaged streams and
 * expects EZlibError. Single tests pin the exact bytes of an empty stream and show that inflating
 * halts at the caller's limit. The damaged streams all start from Good() and change one thing
 * each, so every case has a single cause of failure.
 */
#include "transport/zlib_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "transport/tolva_exception.h"

namespace halvo {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::vector<uint8_t> Random(size_t size) {
  std::mt19937 gen(7);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& v) { return ZlibCompress(v.data(), v.size()); }

// A max of 0 stands for no limit: the round trips rely on it to get all 300000 bytes of LongRun
// back.
std::vector<uint8_t> Decompress(const std::vector<uint8_t>& v, size_t max = 0) {
  return ZlibDecompress(v.data(), v.size(), max);
}

struct RoundTripCase {
  const char* name;
  std::vector<uint8_t> data;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of dumping
// the struct's bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class ZlibRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ZlibRoundTrip, GivesBackTheBytes) {
  const auto& data = GetParam().data;
  const auto packed = Compress(data);
  ASSERT_GE(packed.size(), 2u);
  // Level 9 announces itself in the header's second byte.
  EXPECT_EQ(packed[0], 0x78);
  EXPECT_EQ(packed[1], 0xDA);
  // The second call lifts the empty case's limit from 0 to 1, because 0 would switch the limit
  // off.
  EXPECT_EQ(Decompress(packed), data);
  // A limit of exactly the size still passes.
  EXPECT_EQ(Decompress(packed, std::max<size_t>(data.size(), 1)), data);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ZlibRoundTrip,
    ::testing::Values(RoundTripCase{"Empty", {}}, RoundTripCase{"OneByte", {0x5A}},
                      RoundTripCase{"Text", Bytes("TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0")},
                      // Larger than one inflate piece, so the output grows over several steps.
                      RoundTripCase{"LongRun", std::vector<uint8_t>(300000, 0x41)},
                      RoundTripCase{"Incompressible", Random(200000)}),
    [](const auto& info) { return info.param.name; });

TEST(ZlibCodec, EmptyInputIsTheShortestStream) {
  // Header 78 DA, one empty final block 03 00, Adler-32 of nothing 00 00 00 01.
  EXPECT_EQ(Compress({}), (std::vector<uint8_t>{0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(ZlibCodec, InflatingStopsAtTheLimit) {
  // A few kilobytes that inflate to 8 MiB: the limit must cut it off, not the end of memory.
  const auto bomb = Compress(std::vector<uint8_t>(8 * 1024 * 1024, 0));
  // 8 MiB from under 16 KiB is a ratio above 512, so the packed size gives no hint of the output
  // size.
  ASSERT_LT(bomb.size(), 16u * 1024);
  // The smallest limit, one in the middle, and one a single byte short of the full size.
  for (size_t limit : {size_t{1}, size_t{100000}, size_t{8 * 1024 * 1024 - 1}}) {
    try {
      Decompress(bomb, limit);
      FAIL() << "inflated beyond " << limit;
    } catch (const ETolvaException& e) {
      // The same code and text that ReceiveData throws for an oversized stream, so callers handle
      // both alike.
      EXPECT_EQ(e.Code(), 0x4001011);
      EXPECT_STREQ(e.what(), "Transportstream size out of bounds.");
    }
  }
  EXPECT_EQ(Decompress(bomb, 8 * 1024 * 1024).size(), 8u * 1024 * 1024);
}

struct BadCase {
  const char* name;
  std::vector<uint8_t> data;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> Good() { return Compress(Bytes("a message that is long enough to matter")); }

std::vector<uint8_t> Truncated() {
  const auto v = Good();
  // Removes three of the four Adler-32 bytes; the deflate data itself stays whole.
  return std::vector<uint8_t>(v.begin(), v.end() - 3);
}

std::vector<uint8_t> WrongChecksum() {
  auto v = Good();
  // The checksum is stored high byte first, so this flips the lowest bit of the Adler-32 and
  // leaves the data intact.
  v.back() ^= 0x01;
  return v;
}

std::vector<uint8_t> Trailing() {
  auto v = Good();
  v.push_back(0);
  return v;
}

// 0x78DA is 30938 = 31 * 998; the flipped bit makes it 30939, which leaves a remainder of 1.
std::vector<uint8_t> DamagedHeader() {
  auto v = Good();
  v[1] ^= 0x01;  // the header check (CMF*256+FLG divisible by 31) no longer holds
  return v;
}

class ZlibBadData : public ::testing::TestWithParam<BadCase> {};

TEST_P(ZlibBadData, IsRefused) {
  // The limit of 1 MiB is far above the 39 bytes of Good(), so the size check cannot be what
  // refuses these.
  EXPECT_THROW(Decompress(GetParam().data, 1 << 20), EZlibError);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ZlibBadData,
                         ::testing::Values(BadCase{"Nothing", {}}, BadCase{"NotZlib", Bytes("plain STANDARD bytes")},
                                           BadCase{"Truncated", Truncated()},
                                           BadCase{"WrongChecksum", WrongChecksum()},
                                           BadCase{"TrailingByte", Trailing()},
                                           BadCase{"DamagedHeader", DamagedHeader()}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace halvo

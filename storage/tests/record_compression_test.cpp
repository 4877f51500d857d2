/*
 * Checks the record compression engines, which turn a fixed-length record image into a shorter
 * byte string and back. Row builds an image and works out independently how many bytes it should
 * take, and the round-trip test compares size and content for several patterns of nulls and text
 * lengths. A second test pins the exact stored bytes of one record, so a change of format shows
 * even if both directions still agree.
 */
#include "storage/record_compression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "storage/record_engine_registry.h"
#include "table_fixture.h"

namespace halvo {
namespace {

using testing_support::CodeOf;
using T = ThvFieldType;

// One field of every type, with units where the type needs them.
ThvDataDictionary EveryType() {
  ThvDataDictionary d;
  // Casts each number to a type, so the enumeration has to run from 0 without gaps.
  for (int i = 0; i < kFieldTypeCount; ++i) {
    auto type = static_cast<ThvFieldType>(i);
    int32_t units = 0, decimals = 0;
    if (type == T::hvtByteArray) units = 7;
    if (type == T::hvtShortString || type == T::hvtNullString || type == T::hvtWideString) units = 9;
    if (type == T::hvtFmtBCD) units = 10, decimals = 2;
    d.AddField(std::string("F") + std::to_string(i), "", type, units, decimals);
  }
  return d;
}

bool IsText(ThvFieldType type) {
  return type == T::hvtShortString || type == T::hvtNullString || type == T::hvtWideString;
}

// How a row's fields are filled: null, text of some length (text fields), or arbitrary bytes.
struct TRowCase {
  const char* what;
  int null_every;    // every n-th field is null (0: none; 1: all)
  int text_length;   // characters of the text fields; -1 fills the field without an end marker
};

class RecordCompressionTest : public ::testing::TestWithParam<TRowCase> {
 protected:
  // Fills an image and sets stored to the expected compressed size: one null bit per field rounded
  // up to whole bytes, plus the bytes of the fields that are not null.
  std::vector<uint8_t> Row(const ThvDataDictionary& d, const TRowCase& c, size_t* stored) {
    std::vector<uint8_t> image(static_cast<size_t>(d.RecordLength()), 0);
    *stored = (d.fields.size() + 7) / 8;
    for (int i = 0; i < d.FieldCount(); ++i) {
      const ThvFieldDescriptor& f = d.Field(i);
      // A null field adds nothing to the size and its bytes stay zero. With null_every = 3, fields
      // 0, 3, 6 and so on are null; with 1, all are.
      if (c.null_every > 0 && i % c.null_every == 0) {
        d.SetNull(image.data(), i, true);
        continue;
      }
      uint8_t* at = image.data() + f.offset;
      size_t length = static_cast<size_t>(f.length);
      if (!IsText(f.type)) {
        // Setting the lowest bit keeps each byte from being zero, so lost data cannot pass for the
        // zero fill.
        for (size_t k = 0; k < length; ++k) at[k] = static_cast<uint8_t>(rng_() | 1);
        *stored += length;
      } else if (f.type == T::hvtShortString) {
        // One byte of the field holds the length, which leaves length - 1 for characters. Four
        // characters take 5 stored bytes.
        size_t n = c.text_length < 0 ? length - 1 : static_cast<size_t>(c.text_length);
        at[0] = static_cast<uint8_t>(n);
        for (size_t k = 0; k < n; ++k) at[1 + k] = static_cast<uint8_t>('a' + k);
        *stored += 1 + n;
      } else {
        size_t unit = f.type == T::hvtWideString ? 2 : 1;
        // Text is stored up to and including its end marker: 4 wide characters take (4 + 1) * 2 =
        // 10 bytes. Text that fills the field has no marker and takes the full length.
        size_t n = c.text_length < 0 ? length / unit : static_cast<size_t>(c.text_length);
        for (size_t k = 0; k < n * unit; ++k) at[k] = static_cast<uint8_t>('a' + k % 26);
        *stored += c.text_length < 0 ? length : (n + 1) * unit;
      }
    }
    return image;
  }

  // A fixed seed repeats the same bytes in each run, and the generator moves on between the five
  // rows of a test.
  std::mt19937 rng_{7};
};

TEST_P(RecordCompressionTest, SmartRoundTripsEveryFieldType) {
  ThvDataDictionary d = EveryType();
  // Spelled "Smart" further down; engine names are matched without regard to case.
  auto smart = CreateRecordCompressionEngine("SMART", d);
  for (int row = 0; row < 5; ++row) {
    size_t stored = 0;
    std::vector<uint8_t> image = Row(d, GetParam(), &stored);
    std::vector<uint8_t> out;
    smart->Compress(image.data(), out);
    EXPECT_EQ(out.size(), stored);
    EXPECT_LE(out.size(), smart->MaxCompressedLength());
    // The filler makes bytes that Decompress fails to write stand out, such as the zeros behind a
    // short text or in a null field.
    std::vector<uint8_t> back(image.size(), 0xCC);
    smart->Decompress(out.data(), out.size(), back.data());
    EXPECT_EQ(back, image);
    // Without this guard, size() - 1 would wrap around to a huge length for an empty result.
    if (!out.empty()) {
      EXPECT_EQ(CodeOf([&] { smart->Decompress(out.data(), out.size() - 1, back.data()); }), hverr::kCorruptFile);
    }
    // One byte too many is refused just like one too few: the input has to be used up exactly.
    out.push_back(0);
    EXPECT_EQ(CodeOf([&] { smart->Decompress(out.data(), out.size(), back.data()); }), hverr::kCorruptFile);
  }
}

// AllNull reduces the record to its null bits. With EmptyTexts, a text that is not null still
// stores its end marker or zero length byte, which keeps it distinct from null.
INSTANTIATE_TEST_SUITE_P(Rows, RecordCompressionTest,
                         ::testing::Values(TRowCase{"NoNulls", 0, 4}, TRowCase{"AllNull", 1, 4},
                                           TRowCase{"EveryOtherNull", 2, 3}, TRowCase{"EveryThirdNull", 3, 9},
                                           TRowCase{"EmptyTexts", 5, 0}, TRowCase{"TextsWithoutEnd", 4, -1}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(SmartRecordCompression, WritesTheDocumentedBytes) {
  ThvDataDictionary d;
  d.AddField("A", "", T::hvtInt16);
  d.AddField("B", "", T::hvtNullString, 5);
  d.AddField("C", "", T::hvtShortString, 4);
  d.AddField("D", "", T::hvtWideString, 3);
  d.AddField("E", "", T::hvtInt32);
  std::vector<uint8_t> image(static_cast<size_t>(d.RecordLength()), 0);
  PutU16(image.data(), 0x1234);
  // Copies three bytes, so the end marker comes along.
  std::memcpy(image.data() + d.Field(1).offset, "ab", 3);
  image[static_cast<size_t>(d.Field(2).offset)] = 1;
  image[static_cast<size_t>(d.Field(2).offset) + 1] = 'x';
  image[static_cast<size_t>(d.Field(3).offset)] = 'W';
  d.SetNull(image.data(), 4, true);
  std::vector<uint8_t> out;
  CreateRecordCompressionEngine("Smart", d)->Compress(image.data(), out);
  // 0x10 is the null byte with bit 4 set for field E, which stores nothing else. 0x34 0x12 is A
  // with the low byte first, then come "ab" with its end marker, the length 1 with 'x', and 'W'
  // with a two-byte end marker: 1 + 2 + 3 + 2 + 4 = 12 bytes.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x10, 0x34, 0x12, 'a', 'b', 0, 1, 'x', 'W', 0, 0, 0}));

  std::vector<uint8_t> plain;
  auto null_engine = CreateRecordCompressionEngine("", d);
  null_engine->Compress(image.data(), plain);
  EXPECT_EQ(plain, image);
  // This engine stores the image unchanged, so the only valid input length is the record length.
  EXPECT_EQ(CodeOf([&] { null_engine->Decompress(plain.data(), plain.size() - 1, image.data()); }), hverr::kCorruptFile);
  EXPECT_EQ(CodeOf([&] { CreateRecordCompressionEngine("Clever", d); }), hverr::kUnknownEngine);
}

}  // namespace
}  // namespace halvo

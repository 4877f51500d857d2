/*
 * Stores values into a record image through a data dictionary and compares the raw bytes, then
 * reads them back. The first test gives each case a dictionary with a single field and takes it
 * through encoding, decoding, encoding again and null. The second keeps one record with several
 * fields and offers values that exceed a field's range, width or digits, checking the error code
 * or the message and, where shortening is accepted, the stored result.
 */
#include "storage/field_converter.h"

#include <gtest/gtest.h>

#include "platform/date_time.h"
#include "storage/engine_error.h"
#include "table_fixture.h"

namespace halvo {
namespace {

using testing_support::CodeOf;
using T = ThvFieldType;

struct EncodingCase {
  T type;
  // Passed to AddField as they stand; types of fixed size leave both at 0.
  int32_t units, decimals;
  Variant value;
  std::vector<uint8_t> bytes;  // the field's bytes in the record image
};

// One field of each type, its value and the bytes the record encoding gives it.
TEST(FieldConverter, EveryTypeEncodesAsDocumented) {
  // Half a second past midnight, so the hvtDateTime case carries a fraction of a day as well as a
  // date.
  const double stamp = EncodeDate(2000, 1, 1) + EncodeTime(0, 0, 0, 500);
  const EncodingCase cases[] = {
      {T::hvtBoolean, 0, 0, Variant(true), {1}},
      {T::hvtChar, 0, 0, Variant("A"), {'A'}},
      {T::hvtWideChar, 0, 0, Variant(u"\u20ac"), {0xAC, 0x20}},
      {T::hvtByte, 0, 0, Variant(200), {200}},
      {T::hvtWord16, 0, 0, Variant(65535), {0xFF, 0xFF}},
      {T::hvtWord32, 0, 0, Variant(4000000000LL), {0x00, 0x28, 0x6B, 0xEE}},
      {T::hvtInt8, 0, 0, Variant(-128), {0x80}},
      {T::hvtInt16, 0, 0, Variant(-2), {0xFE, 0xFF}},
      {T::hvtInt32, 0, 0, Variant(-40000), {0xC0, 0x63, 0xFF, 0xFF}},
      {T::hvtInt64, 0, 0, Variant(1LL << 40), {0, 0, 0, 0, 0, 1, 0, 0}},
      {T::hvtAutoInc, 0, 0, Variant(7), {7, 0, 0, 0}},
      {T::hvtSingle, 0, 0, Variant(1.5f), {0x00, 0x00, 0xC0, 0x3F}},
      {T::hvtDouble, 0, 0, Variant(-0.5), {0, 0, 0, 0, 0, 0, 0xE0, 0xBF}},
      {T::hvtExtended, 0, 0, Variant(1.0), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {T::hvtCurrency, 0, 0, Variant(1.5), {0x98, 0x3A, 0, 0, 0, 0, 0, 0}},       // 15000
      {T::hvtBCD, 10, 2, Variant(1.2345), {0x0C, 0x30, 0, 0, 0, 0, 0, 0}},        // 12300
      {T::hvtDate, 0, 0, Variant::FromDateTime(EncodeDate(1, 1, 1)), {1, 0, 0, 0}},
      {T::hvtDate, 0, 0, Variant::FromDateTime(EncodeDate(1899, 12, 30)), {0x5A, 0x95, 0x0A, 0}},  // 693594
      {T::hvtTime, 0, 0, Variant::FromDateTime(EncodeTime(12, 0, 0, 0)), {0x00, 0x2E, 0x93, 0x02}},  // 43200000
      {T::hvtDateTime, 0, 0, Variant::FromDateTime(stamp), {0x00, 0xFA, 0x70, 0x11, 0xC1, 0xAF, 0xCC, 0x42}},
      {T::hvtByteArray, 3, 0, Variant::ByteArray({9, 8}), {9, 8, 0}},
      {T::hvtShortString, 4, 0, Variant("abc"), {3, 'a', 'b', 'c', 0}},
      {T::hvtNullString, 4, 0, Variant("ab"), {'a', 'b', 0, 0, 0}},
      {T::hvtWideString, 2, 0, Variant(u"\u00e9"), {0xE9, 0, 0, 0, 0, 0}},
      {T::hvtRecRev, 0, 0, Variant(3), {3, 0, 0, 0}},
      {T::hvtGUID, 0, 0, Variant("{00112233-4455-6677-8899-AABBCCDDEEFF}"),
       {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
      {T::hvtFmtBCD, 4, 2, Variant("-12.34"), {4, 0x82, 0x12, 0x34}},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(FieldTypeInfo(c.type).stored_name);
    ThvDataDictionary d;
    d.AddField("F", "", c.type, c.units, c.decimals);
    // The expected bytes must span the whole field, unused tail included: hvtNullString with 4
    // units is 5 bytes long, though "ab" fills only two. A shorter list would leave the tail
    // unchecked.
    ASSERT_EQ(static_cast<size_t>(d.Field(0).length), c.bytes.size());
    // Filled with 0xAA so that a byte the encoder leaves untouched differs from the zero padding
    // the cases expect.
    std::vector<uint8_t> record(static_cast<size_t>(d.RecordLength()), 0xAA);
    PutFieldValue(d, record.data(), 0, c.value);
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + static_cast<long>(c.bytes.size())), c.bytes);
    EXPECT_FALSE(d.IsNull(record.data(), 0));
    Variant back = GetFieldValue(d, record.data(), 0);
    // Starts from zeros instead of 0xAA, so the second encoding cannot borrow anything from the
    // first record.
    std::vector<uint8_t> again(record.size(), 0);
    PutFieldValue(d, again.data(), 0, back);  // what comes back encodes to the same bytes
    EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.begin() + static_cast<long>(c.bytes.size())), c.bytes);
    PutFieldValue(d, record.data(), 0, Variant::Null());
    EXPECT_TRUE(d.IsNull(record.data(), 0));
    EXPECT_TRUE(GetFieldValue(d, record.data(), 0).IsNull());
  }
}

TEST(FieldConverter, ValuesThatDoNotFitAreRefused) {
  ThvDataDictionary d;
  d.AddField("Small", "", T::hvtInt8);
  d.AddField("Name", "", T::hvtNullString, 3);
  d.AddField("Wide", "", T::hvtWideString, 2);
  d.AddField("Dec", "", T::hvtFmtBCD, 4, 2);
  d.AddField("Blob", "", T::hvtBLOB);
  std::vector<uint8_t> record(static_cast<size_t>(d.RecordLength()), 0);
  std::string message;
  // 128 is one above the largest signed 8-bit value.
  EXPECT_EQ(CodeOf([&] { PutFieldValue(d, record.data(), 0, Variant(128)); }), hverr::kOutOfRange);
  EXPECT_NE(CodeOf([&] { PutFieldValue(d, record.data(), 1, Variant("abcd")); }, &message), 0);
  EXPECT_NE(message.find("Source string data is too wide for the target field (3)"), std::string::npos) << message;
  // With the last argument true the same string is cut to the field's 3 characters instead of
  // being refused.
  PutFieldValue(d, record.data(), 1, Variant("abcd"), true);
  EXPECT_EQ(GetFieldValue(d, record.data(), 1).AsString(), "abc");
  // The wide message counts bytes, not characters: three UTF-16 units are 6 bytes against the 4 of
  // a two-unit field. The narrow message above gives the field's 3 characters.
  EXPECT_NE(CodeOf([&] { PutFieldValue(d, record.data(), 2, Variant(u"xyz")); }, &message), 0);
  EXPECT_NE(message.find("Source string data is too wide (6) for the target field (4)"), std::string::npos) << message;
  // Four digits with two decimals leave two before the point, and 123 needs three.
  EXPECT_NE(CodeOf([&] { PutFieldValue(d, record.data(), 3, Variant(123.0)); }, &message), 0);
  EXPECT_NE(message.find("BCD overflow"), std::string::npos);
  // Surplus decimals are no overflow: 12.345 is accepted and kept as 12.34, not raised to 12.35.
  PutFieldValue(d, record.data(), 3, Variant(12.345));
  EXPECT_EQ(GetFieldValue(d, record.data(), 3).AsString(), "12.34");
  // A BLOB field takes no value through PutFieldValue; the call fails whatever the number.
  EXPECT_EQ(CodeOf([&] { PutFieldValue(d, record.data(), 4, Variant(1)); }), 10002);
}

}  // namespace
}  // namespace halvo

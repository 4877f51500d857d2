/*
 * Exercises a table dictionary from its smallest rules up to its stored form. Field types are
 * normalized first, then values are encoded, then whole dictionaries are laid out, checked,
 * written to a component stream and read back. Expected sizes and bytes are worked out by hand, so
 * the code is compared with the format and not merely with itself. Refusals go through CodeOf,
 * which yields the error code of the call it runs and can hand back the message. Where the tests
 * write a dictionary they build it with the Add methods, so offsets and default descriptors are in
 * place before WriteDictionary runs.
 */
#include "storage/data_dictionary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/date_time.h"
#include "storage/component_stream.h"
#include "storage/dictionary_format.h"
#include "storage/field_values.h"
#include "table_fixture.h"

namespace halvo {
namespace {

using testing_support::CodeOf;
using T = ThvFieldType;

// One row of the normalization table: what a caller asks for, followed by what NormalizeField has
// to turn it into. The stored length is purely a result, so it has no counterpart among the
// inputs.
struct TypeCase {
  T type;
  int32_t units, decimals;
  bool required;
  int32_t want_units, want_decimals;
  bool want_required;
  int32_t want_length;
};

TEST(FieldTypes, UnitsDecimalsAndLengthsFollowTheTypeRules) {
  // Requests out of range are pulled to a limit, not refused: a short string of 300 becomes 255
  // units and 256 bytes. Lengths follow the adjusted units, so 10 wide characters take 2 * (10 +
  // 1) = 22 bytes, and a hvtFmtBCD of 10 digits takes 2 + 10 / 2 = 7. For the short and wide
  // strings, nonzero decimals become equal to the units, as in 20, 1 giving 20, 20.
  const TypeCase cases[] = {
      {T::hvtBoolean, 5, 2, true, 0, 0, true, 1},
      {T::hvtChar, 9, 0, false, 1, 0, false, 1},
      {T::hvtWideChar, 0, 0, false, 1, 0, false, 2},
      {T::hvtByte, 2, 0, false, 2, 0, false, 1},
      {T::hvtByte, 4, 0, false, 3, 0, false, 1},
      {T::hvtWord16, 0, 0, false, 5, 0, false, 2},
      {T::hvtWord32, 11, 0, false, 10, 0, false, 4},
      {T::hvtInt8, 3, 0, false, 3, 0, false, 1},
      {T::hvtInt16, 5, 0, false, 5, 0, false, 2},
      {T::hvtInt32, 7, 3, false, 7, 0, false, 4},
      {T::hvtInt64, 21, 0, false, 20, 0, false, 8},
      {T::hvtAutoInc, 3, 0, true, 10, 0, false, 4},
      {T::hvtSingle, 7, 2, false, 7, 2, false, 4},
      {T::hvtDouble, 15, 4, false, 15, 4, false, 8},
      {T::hvtExtended, 0, 0, false, 0, 0, false, 10},
      {T::hvtCurrency, 0, 6, false, 20, 4, false, 8},
      {T::hvtCurrency, 30, 2, false, 18, 2, false, 8},
      {T::hvtCurrency, 2, 2, false, 3, 2, false, 8},
      {T::hvtDate, 8, 1, false, 0, 0, false, 4},
      {T::hvtTime, 0, 0, false, 0, 0, false, 4},
      {T::hvtDateTime, 0, 0, false, 0, 0, false, 8},
      {T::hvtInterval, 0, 0, false, 0, 0, false, 8},
      {T::hvtBLOBMemo, 10, 0, false, 0, 0, false, 8},
      {T::hvtByteArray, 12, 3, false, 12, 0, false, 12},
      {T::hvtShortString, 300, 0, false, 255, 0, false, 256},
      {T::hvtShortString, 20, 1, false, 20, 20, false, 21},
      {T::hvtNullString, 40, 0, false, 40, 0, false, 41},
      {T::hvtWideString, 10, 5, false, 10, 10, false, 22},
      {T::hvtRecRev, 0, 0, true, 10, 0, false, 4},
      {T::hvtGUID, 4, 0, false, 0, 0, false, 16},
      {T::hvtBCD, 10, 2, false, 10, 2, false, 8},
      {T::hvtFmtBCD, 10, 2, false, 10, 2, false, 7},
      {T::hvtFmtBCD, 80, 70, false, 64, 63, false, 34},
  };
  for (const TypeCase& c : cases) {
    // All rows fail at the same source lines, so the type's stored name is attached to tell them
    // apart.
    SCOPED_TRACE(FieldTypeInfo(c.type).stored_name);
    ThvNormalizedField f = NormalizeField(c.type, c.units, c.decimals, c.required);
    EXPECT_EQ(f.units, c.want_units);
    EXPECT_EQ(f.decimals, c.want_decimals);
    EXPECT_EQ(f.required, c.want_required);
    EXPECT_EQ(f.length, c.want_length);
  }
  // These four types take their size from the units, so zero is refused here, while hvtWord16
  // above accepts zero and falls back to 5.
  for (T type : {T::hvtByteArray, T::hvtShortString, T::hvtNullString, T::hvtWideString}) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { NormalizeField(type, 0, 0, false); }, &message), hverr::kInvalidFieldDescriptor);
    EXPECT_NE(message.find("Units must be > 0"), std::string::npos);
  }
  ThvFieldType type;
  // The type comes back through the second argument and is uninitialized until then, so a failed
  // lookup must stop the test before the value is read.
  ASSERT_TRUE(FieldTypeFromStoredName("hvtFmtBCD", type));
  EXPECT_EQ(type, T::hvtFmtBCD);
  EXPECT_STREQ(FieldTypeInfo(T::hvtDouble).sql_name, "DOUBLE PRECISION");
  EXPECT_STREQ(FieldTypeInfo(T::hvtWideChar).display_name, "Wide Char");
  // An unknown name is reported through the return value, without an exception.
  EXPECT_FALSE(FieldTypeFromStoredName("hvtNothing", type));
}

TEST(FieldValues, EncodingsMatchTheCheckValues) {
  // Day numbers start at 1 for 1 January of year 1, which puts 30 December 1899 at 693594.
  EXPECT_EQ(DateToDayNumber(EncodeDate(1, 1, 1)), 1);
  EXPECT_EQ(DateToDayNumber(EncodeDate(1899, 12, 30)), 693594);
  EXPECT_EQ(TimeToMilliseconds(EncodeTime(12, 0, 0, 0)), 43200000);
  double stamp = EncodeDate(2000, 1, 1) + EncodeTime(0, 0, 0, 500);
  // A stored date and time is one count of milliseconds: 2000-01-01 is day 730120, and 730120 *
  // 86400000 + 500 = 63082368000500.
  EXPECT_EQ(DateTimeToStored(stamp), 63082368000500.0);
  // The tolerance is in days; 1e-9 of a day is about 0.09 ms, so an error of a whole millisecond
  // would still be caught.
  EXPECT_NEAR(StoredToDateTime(63082368000500.0), stamp, 1e-9);
  EXPECT_EQ(CurrencyToStored(1.5), 15000);
  // Both currency and BCD values are stored times 10000. The decimals only limit which digits
  // survive, so 1.2345 with 2 decimals becomes 1.23 and then 12300, not 123.
  EXPECT_EQ(BcdToStored(1.2345, 2), 12300);
  EXPECT_DOUBLE_EQ(StoredToCurrency(-12345), -1.2345);
  // A date before 1899-12-30 keeps its time of day.
  double before = EncodeDate(1899, 12, 29) - EncodeTime(6, 0, 0, 0);
  // The fraction counts forward from midnight even when the value is negative. Subtracting six
  // hours from the 29 December value therefore means 06:00 on that day: day 693593 and 6 * 3600000
  // = 21600000 ms.
  EXPECT_EQ(DateToDayNumber(before), 693593);
  EXPECT_EQ(TimeToMilliseconds(before), 21600000);
  EXPECT_NEAR(StoredToDateTime(DateTimeToStored(before)), before, 1e-9);
  EXPECT_EQ(DayNumberToDate(1), EncodeDate(1, 1, 1));
}

TEST(FieldValues, ExtendedRoundTripsDoubles) {
  struct Case {
    double value;
    std::vector<uint8_t> bytes;
  };
  // Little-endian 80-bit values: eight mantissa bytes with an explicit leading one, then sign and
  // exponent biased by 16383. For 1.0 the exponent word is 0x3FFF; for -2.0 it is 0x4000 plus the
  // sign bit, 0xC000. The 0.1 row ends its mantissa in 0xD000 because a double supplies only 53
  // bits and the remaining 11 are zero.
  const Case cases[] = {
      {1.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-2.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
      {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0.1, {0x00, 0xD0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}},
  };
  for (const Case& c : cases) {
    uint8_t out[10];
    DoubleToExtended(c.value, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 10), c.bytes) << c.value;
    // Exact equality is right here, since the wider format holds a double without rounding.
    EXPECT_EQ(ExtendedToDouble(out), c.value);
  }
  uint8_t out[10];
  // This value is 2^-1074, which has no implicit leading one as a double but is a normal number in
  // the wider format. The conversion has to shift the mantissa up on the way out and back down
  // again on the way in.
  DoubleToExtended(5e-324, out);  // the smallest subnormal double
  EXPECT_EQ(ExtendedToDouble(out), 5e-324);
}

TEST(FieldValues, PackedDecimals) {
  struct Case {
    const char* value;
    int units, decimals;
    std::vector<uint8_t> bytes;
    const char* back;
  };
  // The first byte is the units, the second the decimals with 0x80 added for a negative value, and
  // the digits follow two to a byte. An odd count gets a leading zero: -1.5 with 3 units and 1
  // decimal gives 3, 0x81, 0x00, 0x15. A negative zero loses its sign, so -0.0 reads back as 0.0.
  const Case cases[] = {
      {"12.34", 4, 2, {4, 2, 0x12, 0x34}, "12.34"},
      {"-1.5", 3, 1, {3, 0x81, 0x00, 0x15}, "-1.5"},
      {"7.899", 4, 2, {4, 2, 0x07, 0x89}, "7.89"},  // digits beyond the decimals are dropped
      {"0", 2, 0, {2, 0, 0x00}, "0"},
      {"-0.0", 2, 1, {2, 1, 0x00}, "0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<uint8_t> packed = PackFmtBcd(c.value, c.units, c.decimals);
    EXPECT_EQ(packed, c.bytes);
    EXPECT_EQ(UnpackFmtBcd(packed.data(), static_cast<int>(packed.size())), c.back);
  }
  // Two header bytes and five digit bytes, the same 7 that NormalizeField gives a hvtFmtBCD field
  // of 10 units.
  EXPECT_EQ(PackFmtBcd("1", 10, 2).size(), 7u);
  std::string message;
  // Four units with two decimals leave room for two integer digits, and 123.4 needs three. Surplus
  // decimals are cut off, but surplus integer digits are an error because dropping them would
  // change the magnitude.
  EXPECT_EQ(CodeOf([&] { PackFmtBcd("123.4", 4, 2); }, &message), hverr::kOutOfRange);
  EXPECT_NE(message.find("BCD overflow"), std::string::npos);
  // The high half of 0xA1 is 10, which is no decimal digit, so unpacking has to fail.
  const uint8_t bad[] = {4, 2, 0xA1, 0x00};
  EXPECT_NE(CodeOf([&] { UnpackFmtBcd(bad, 4); }), 0);
}

TEST(DataDictionary, RecordLayoutAndNullFlags) {
  ThvDataDictionary d;
  // One field more than a 32-bit word of null flags can cover, so the last field, number 32, is
  // the first to need a second word.
  for (int i = 0; i < 33; ++i) d.AddField("F" + std::to_string(i), "", T::hvtInt8);
  EXPECT_EQ(d.logical_length, 33);
  EXPECT_EQ(d.aligned_length, 36);
  // The 33 data bytes are rounded up to a multiple of 4, giving 36, and the flag words start
  // there, at 36 and 40. The whole record is 44 bytes.
  EXPECT_EQ(d.RecordLength(), 36 + 8);  // two null-flag words
  std::vector<uint8_t> record(static_cast<size_t>(d.RecordLength()), 0);
  d.SetNull(record.data(), 32, true);
  EXPECT_EQ(GetU32(record.data() + 40), 1u);  // bit 0 of the second word
  // The first flag word must stay untouched; a wrong word index would set the bit of field 0 here.
  EXPECT_EQ(GetU32(record.data() + 36), 0u);
  EXPECT_TRUE(d.IsNull(record.data(), 32));
  int8_t value = 0;
  // GetValue answers false for a null field, so callers have to test the result before using the
  // output.
  EXPECT_FALSE(d.GetValue(record.data(), 32, &value));
  int8_t seven = 7;
  // Storing a value also clears the null flag; no separate SetNull call is needed.
  d.SetValue(record.data(), 32, &seven);
  EXPECT_FALSE(d.IsNull(record.data(), 32));
  EXPECT_TRUE(d.GetValue(record.data(), 32, &value));
  EXPECT_EQ(value, 7);
  d.RemoveField(0);
  // Removing a field lays the record out again, so the former field 1 moves to offset 0 and the
  // field now numbered 31 sits at 31.
  EXPECT_EQ(d.Field(0).offset, 0);
  EXPECT_EQ(d.Field(31).offset, 31);
  std::string message;
  // With 32 fields left the valid numbers are 0 to 31, so 32 is the first one refused.
  EXPECT_EQ(CodeOf([&] { d.Field(32); }, &message), hverr::kInvalidDescriptorNumber);
  EXPECT_NE(message.find("Index out of bounds: 32"), std::string::npos);
}

// A refused call must leave the dictionary usable, as the same object goes on taking valid fields
// and files between the failures.
TEST(DataDictionary, BuildingRulesRefuseBadFields) {
  ThvDataDictionary d;
  d.AddField("Name", "", T::hvtNullString, 20);
  std::string message;
  // Field names are compared without regard to case, so NAME collides with Name.
  EXPECT_EQ(CodeOf([&] { d.AddField("NAME", "", T::hvtInt32); }, &message), hverr::kNameNotUnique);
  EXPECT_NE(message.find("Duplicated field name: NAME"), std::string::npos);
  EXPECT_EQ(CodeOf([&] { d.AddField(" lead", "", T::hvtInt32); }), hverr::kInvalidFieldName);
  EXPECT_EQ(CodeOf([&] { d.AddField("semi;colon", "", T::hvtInt32); }), hverr::kInvalidFieldName);
  d.AddField("Id", "", T::hvtAutoInc);
  // Adding the auto-increment field also creates its descriptor, which is why a table can hold
  // just one such field. The record revision type below is limited to one in the same way.
  EXPECT_TRUE(d.auto_inc.has_value());
  EXPECT_EQ(CodeOf([&] { d.AddField("Id2", "", T::hvtAutoInc); }), hverr::kDuplicatedAutoInc);
  d.AddField("Rev", "", T::hvtRecRev);
  EXPECT_EQ(CodeOf([&] { d.AddField("Rev2", "", T::hvtRecRev); }), hverr::kDuplicatedRecRev);
  EXPECT_EQ(CodeOf([&] { d.AddFile("a b", "x"); }, &message), hverr::kInvalidFileExtension);
  EXPECT_NE(message.find("Invalid file extension: \"a b\""), std::string::npos);
  d.AddFile("idx", "Index file", 8192);
  EXPECT_EQ(CodeOf([&] { d.AddFile("IDX", "again"); }, &message), hverr::kNameNotUnique);
  EXPECT_NE(message.find("Duplicated file extension: \"IDX\""), std::string::npos);
  d.read_only = true;
  // The name and type would be accepted otherwise, so the read-only flag alone causes this
  // refusal.
  EXPECT_EQ(CodeOf([&] { d.AddField("More", "", T::hvtInt32); }), hverr::kReadOnlyDictionary);
}

// One way to spoil a sound dictionary. The damage is a plain function pointer, which a lambda
// converts to only if it captures nothing, and the message need only be a part of the text
// reported.
struct CheckCase {
  const char* name;
  void (*damage)(ThvDataDictionary&);
  int32_t code;
  const char* message;
};

TEST(DataDictionary, CheckFindsInconsistentItems) {
  // The cases write to the members directly, because the Add methods would refuse or correct such
  // values. Check works out what each should be: field B follows a 4-byte integer, so its offset
  // is 4, and its 10 units give a length of 11. Units of 300 are reported against 255, the limit
  // from normalization.
  const CheckCase cases[] = {
      {"no files", [](ThvDataDictionary& d) { d.files.clear(); }, hverr::kInvalidRecordStructure,
       "FilesDescriptor requires a minimum of one file"},
      {"no stream", [](ThvDataDictionary& d) { d.stream.reset(); }, hverr::kInvalidDescriptor,
       "A stream descriptor is required"},
      {"no fields", [](ThvDataDictionary& d) { d.fields.clear(); d.Layout(); }, hverr::kInvalidRecordStructure,
       "FieldsDescriptor requires a minimum of one field"},
      {"offset", [](ThvDataDictionary& d) { d.fields[1].offset = 3; }, hverr::kInvalidRecordStructure,
       "fdOffset is wrong for field 1 (B). Expected 4 found 3."},
      {"units", [](ThvDataDictionary& d) { d.fields[1].units = 300; }, hverr::kInvalidRecordStructure,
       "fdUnits is wrong for field 1 (B). Expected 255 found 300."},
      {"decimals", [](ThvDataDictionary& d) { d.fields[0].decimals = 2; }, hverr::kInvalidRecordStructure,
       "fdDecPl is wrong for field 0 (A). Expected 0 found 2."},
      {"required", [](ThvDataDictionary& d) { d.fields[2].required = true; }, hverr::kInvalidRecordStructure,
       "fdRequired is wrong for field 2 (C). Expected False found True."},
      {"length", [](ThvDataDictionary& d) { d.fields[1].length = 9; }, hverr::kInvalidRecordStructure,
       "fdLength is wrong for field 1 (B). Expected 11 found 9."},
      {"duplicate", [](ThvDataDictionary& d) { d.fields[1].name = "a"; }, hverr::kNameNotUnique,
       "Duplicated field name: a"},
      {"file extension", [](ThvDataDictionary& d) { d.files[0].extension = "x"; }, hverr::kInvalidFileExtension,
       "Invalid file extension: \"x\""},
      {"block size", [](ThvDataDictionary& d) { d.files[0].block_size = 1000; }, hverr::kInvalidDescriptor,
       "1000 is not a valid BlockSize"},
      {"default index", [](ThvDataDictionary& d) { d.default_index = 5; }, hverr::kInvalidDescriptorNumber,
       "Index out of bounds: 5"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that one damage cannot hide or cause the error of the next.
    ThvDataDictionary d;
    d.AddField("A", "", T::hvtInt32);
    d.AddField("B", "", T::hvtShortString, 10);
    d.AddField("C", "", T::hvtRecRev);
    // Proves the dictionary passes beforehand, so the error that follows comes from the damage
    // alone.
    ASSERT_NO_THROW(d.Check());
    c.damage(d);
    std::string message;
    EXPECT_EQ(CodeOf([&] { d.Check(); }, &message), c.code);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  ThvDataDictionary old;
  old.AddField("A", "", T::hvtInt32);
  old.version = 1;
  old.header_signature = "HV!1";
  old.Layout();
  // With true, Check raises an older dictionary to the current version in place instead of only
  // inspecting it. WriteDictionary refuses a dictionary of a lower version, so this step has to
  // come first.
  old.Check(true);
  EXPECT_EQ(old.version, 3);
  EXPECT_EQ(old.header_signature, "HV!2");
}

TEST(ComponentStream, IntegersStringsAndIdentifiersTakeTheirTags) {
  struct Case {
    int64_t value;
    std::vector<uint8_t> bytes;
  };
  // An integer takes the smallest signed form that holds it: tag 2 for one byte, 3 for two, 4 for
  // four and 19 for eight, low byte first. 128 no longer fits one signed byte and 40000 no longer
  // fits two, so each moves up a tag.
  const Case cases[] = {
      {-128, {2, 0x80}},
      {127, {2, 0x7F}},
      {128, {3, 0x80, 0x00}},
      {40000, {4, 0x40, 0x9C, 0, 0}},
      {-40000, {4, 0xC0, 0x63, 0xFF, 0xFF}},
      {int64_t{1} << 32, {19, 0, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ThvComponentWriter w;
    w.Integer(c.value);
    EXPECT_EQ(w.Bytes(), c.bytes) << c.value;
    ThvComponentReader r(w.Bytes().data(), w.Bytes().size());
    EXPECT_EQ(r.Integer(), c.value);
  }
  ThvComponentWriter w;
  // 255 is the longest string whose length fits in one byte; one character more switches to tag 12
  // with a four-byte length.
  w.String(std::string(255, 'a'));
  w.String(std::string(256, 'b'));
  // The words True and nil have tags of their own and are stored as a single byte without text,
  // whereas hvtInt32 is stored as a name.
  w.Ident("True");
  w.Ident("nil");
  w.Ident("hvtInt32");
  w.WideString(u"\u00e9t\u00e9");
  const std::vector<uint8_t>& b = w.Bytes();
  EXPECT_EQ(b[0], 6);
  EXPECT_EQ(b[1], 255);
  // The first string fills 2 + 255 = 257 bytes, so the second starts here. Its text begins at 262
  // and ends before 518, where the one-byte True and nil follow.
  EXPECT_EQ(b[257], 12);
  EXPECT_EQ(GetU32(b.data() + 258), 256u);
  EXPECT_EQ(b[258 + 4 + 256], 9);
  EXPECT_EQ(b[258 + 4 + 256 + 1], 13);
  ThvComponentReader r(b.data(), b.size());
  EXPECT_EQ(r.String(), std::string(255, 'a'));
  EXPECT_EQ(r.String(), std::string(256, 'b'));
  EXPECT_EQ(r.Ident(), "True");
  EXPECT_EQ(r.Ident(), "nil");
  EXPECT_EQ(r.Ident(), "hvtInt32");
  EXPECT_EQ(r.WideString(), u"\u00e9t\u00e9");
  // Nothing may be left over, which shows that each read consumed exactly what its write produced.
  EXPECT_EQ(r.Remaining(), 0u);
}

// The stream of a new dictionary with one required Int32 field "ID", assembled by hand from the layout.
std::vector<uint8_t> ExpectedDictionaryStream() {
  std::vector<uint8_t> b;
  auto raw = [&](std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); };
  auto text = [&](uint8_t tag_byte, const std::string& s) {
    // The length is a single byte, so this helper suits only strings of up to 255 characters.
    b.push_back(tag_byte);
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  };
  auto str = [&](const std::string& s) { text(6, s); };
  auto ident = [&](const std::string& s) { text(7, s); };
  auto i8 = [&](int8_t v) { raw({2, static_cast<uint8_t>(v)}); };
  auto item = [&](int8_t id) {  // version 3, no custom strings, the ID, no constraint name
    i8(3);
    raw({1, 0});
    i8(id);
    str("");
  };
  const uint8_t kFalse = 8, kTrue = 9;
  ident("HalvoDB");
  i8(3);
  // The signature is four bare bytes without a tag or length, unlike the strings around it.
  raw({'H', 'V', '!', '2'});
  str("");
  ident("StreamDescriptor");
  raw({kTrue});
  str("ThvBaseStreamDescriptor");
  item(0);
  i8(1);
  str("hv1xDefault");
  ident("FilesDescriptor");
  raw({kTrue});
  str("ThvFilesDescriptor");
  item(0);
  i8(1);
  i8(1);
  str("ThvFileDescriptor");
  str("");
  item(0);
  i8(1);
  str("Data/DataDict File");
  // 4096 is too large for the one-byte form, so tag 3 is followed by 0x1000 with the low byte
  // first.
  raw({3, 0x00, 0x10});  // 4096
  i8(4);
  i8(1);
  item(0);  // the table descriptor
  i8(1);
  ident("LocaleDescriptor");
  i8(1);
  raw({kFalse});
  ident("RecordDescriptor");
  raw({kTrue});
  str("ThvBaseRecordDescriptor");
  item(0);
  i8(2);
  str("hv1xDefault");
  i8(0);
  ident("BlobDescriptor");  // a heap BLOB descriptor naming the default heap and block heap engines
  raw({kTrue});
  str("ThvHeapBlobDescriptor");
  item(0);
  i8(2);
  str("hv1xDefault");
  i8(0);
  i8(2);
  raw({kTrue});
  str("ThvBaseHeapDescriptor");
  item(0);
  i8(2);
  str("hv1xDefault");
  raw({kTrue});
  str("ThvBaseBlockHeapDescriptor");
  item(0);
  i8(1);
  str("hv1xDefault");
  ident("FieldsDescriptor");
  raw({kTrue});
  str("ThvFieldsDescriptor");
  item(0);
  i8(2);
  i8(1);
  str("ThvFieldDescriptor");
  str("ID");
  str("Key");
  ident("hvtInt32");
  // The test asks for 0 units; normalization turns that into 10 for an Int32 field.
  i8(10);
  i8(0);
  raw({kTrue});
  item(1);
  i8(3);
  i8(0);  // offset
  i8(4);  // length
  raw({kFalse, kFalse});  // no default, not hidden
  i8(1);
  raw({kFalse});  // no locale
  raw({kFalse});  // no validations
  i8(4);
  i8(4);
  raw({kFalse});
  ident("IndicesDescriptor");
  raw({kTrue});
  str("ThvMainIndicesDescriptor");
  item(0);
  i8(1);
  str("hv1xDefault");
  i8(1);
  str("ThvIndexDescriptor");
  str("ThvRefKeyDescriptor");
  // This index is there although the test adds none. An index added later therefore starts at
  // number 1.
  str("Sequential Access Index");
  i8(0);
  item(0);
  i8(1);
  str("");
  str("");
  raw({kTrue});  // duplicates allowed
  item(0);       // the key descriptor
  ident("BKD");
  i8(1);
  raw({kFalse});
  i8(1);
  i8(1);  // the main indices descriptor's own part
  i8(0);
  // An absent part still writes its name followed by False, so the order of the sections stays
  // fixed.
  ident("AutoIncDescriptor");
  raw({kFalse});
  ident("CustomDescsDescriptor");
  raw({kFalse});
  ident("TablesDescriptor");
  raw({kFalse});
  ident("CurrentID");
  i8(1);
  return b;
}

// Comparing with bytes assembled by hand catches a change made to writer and reader alike, which a
// round trip would let pass.
TEST(DictionaryFormat, ANewDictionaryStreamsAsDocumented) {
  ThvDataDictionary d;
  d.AddField("ID", "Key", T::hvtInt32, 0, 0, true);
  EXPECT_EQ(WriteDictionary(d), ExpectedDictionaryStream());
}

ThvDataDictionary RichDictionary() {
  ThvDataDictionary d;
  d.AddFile("idx", "Index file", 8192);
  // Each returned reference is finished with before the next field is added, so nothing here
  // depends on it staying valid while the list grows.
  auto& name = d.AddField("Name", "The name", T::hvtNullString, 40, 0, true);
  name.locale = ThvLocaleDescriptor{};
  name.locale->locale_id = 1033;
  name.locale->flags[2] = true;
  name.locale->code_page = 1252;
  auto& amount = d.AddField("Amount", "", T::hvtBCD, 12, 2);
  amount.default_value = ThvDefaultValueDescriptor{};
  amount.default_value->class_name = "ThvConstDefaultValueDescriptor";
  // Eight bytes, the stored length of a hvtBCD field, as are the bytes of the minimum below.
  amount.default_value->constant = std::vector<uint8_t>(8, 0x11);
  amount.validations = ThvValidationsDescriptor{};
  ThvValidationDescriptor range;
  range.class_name = "ThvMinMaxValidationDescriptor";
  range.name = "Positive";
  range.minimum = std::vector<uint8_t>(8, 0);
  ThvKeyFieldDescriptor key_field;
  key_field.class_name = "ThvTextKeyFieldDescriptor";
  key_field.ignore_case = true;
  range.key_field = key_field;
  amount.validations->validations.push_back(range);
  d.AddField("Notes", "", T::hvtBLOBWideMemo);
  d.AddField("Stamp", "", T::hvtDateTime).hidden = true;
  d.AddField("Id", "", T::hvtAutoInc);
  d.auto_inc->class_name = "ThvAdvAutoIncDescriptor";
  d.auto_inc->initial_value = 100;
  d.auto_inc->step = 5;
  d.table_validations = ThvValidationsDescriptor{};
  ThvValidationDescriptor check;
  check.class_name = "ThvSqlCheckValidationDescriptor";
  check.name = "Sane";
  // The accented letter makes sure the condition keeps characters beyond ASCII.
  check.condition = u"Amount < 1000 AND Name <> '\u00e9'";
  check.error_message = "Not sane";
  d.table_validations->validations.push_back(check);
  auto& index = d.AddIndex("ByName", "Names", 1, "ThvNoNullCompKeyDescriptor", "hv1xBTree");
  ThvKeyFieldDescriptor by_name;
  by_name.class_name = "ThvExtTextKeyFieldDescriptor";
  by_name.field = 0;
  by_name.ascending = false;
  by_name.ext_locale = ThvLocaleDescriptor{};
  by_name.null_behaviour = "nbBottom";
  index.key.fields.push_back(by_name);
  index.key.filter = std::vector<uint8_t>{1, 2, 3};
  index.duplicates = 1;
  d.SetDefaultIndex(1);
  d.record->class_name = "ThvHeapRecordDescriptor";
  d.record->heap = ThvHeapDescriptor{};
  d.record->heap->engine = "hv1xHeap";
  d.record->heap->block_heap_engine = "hv1xBlockHeap";
  d.record->compression_engine = "hv1xZLib";
  d.blob->class_name = "ThvHeapBlobDescriptor";
  // At 300 characters the second string needs the long form with a four-byte length.
  d.table_item.custom_strings = {"a=1", std::string(300, 'x')};
  d.fields[0].constraint_name = "NameNotNull";
  return d;
}

TEST(DictionaryFormat, EveryItemSurvivesTheRoundTrip) {
  ThvDataDictionary d = RichDictionary();
  d.Check();
  std::vector<uint8_t> bytes = WriteDictionary(d);
  ThvDataDictionary back = ReadDictionary(bytes.data(), bytes.size());
  EXPECT_TRUE(back == d);
  EXPECT_NO_THROW(back.Check());
  // Writing the result again must give identical bytes, a second check that does not rely on the
  // comparison operator.
  EXPECT_EQ(WriteDictionary(back), bytes);
}

TEST(DictionaryFormat, DamagedStreamsGiveEngineErrorsAndNeverMore) {
  std::vector<uint8_t> bytes = WriteDictionary(RichDictionary());
  // Every truncation is refused as incompatible.
  for (size_t n = 0; n < bytes.size(); ++n)
    ASSERT_EQ(CodeOf([&] { ReadDictionary(bytes.data(), n); }), hverr::kIncompatibleStream) << n;
  // Every single-byte change is either read or refused with a dictionary error; nothing else escapes.
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::vector<uint8_t> damaged = bytes;
    // The mask is not zero, so the byte always changes, and the fresh copy keeps the damage to
    // that one byte.
    damaged[at] ^= 0x5A;
    try {
      // Check runs as well, because a changed byte may still decode and only then prove
      // inconsistent. An exception of another kind is not caught and fails the test.
      ReadDictionary(damaged.data(), damaged.size()).Check();
    } catch (const EhvBaseException&) {
      // refused: what is wanted
    }
  }
  struct Case {
    const char* name;
    std::string find;
    std::string replace;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"unknown class", "ThvFileDescriptor", "ThvXyzDescriptor!", hverr::kClassNotSupported,
       "FileDescriptor class is not supported: ThvXyzDescriptor!"},
      {"unknown validation", "ThvSqlCheckValidationDescriptor", "ThvSqlXxxxxValidationDescriptor",
       hverr::kClassNotSupported, "ValidationDescriptor class is not supported"},
      {"signature word", "HalvoDB", "HalvoXX", hverr::kIncompatibleStream, "Incompatible stream"},
      {"field type", "hvtDateTime", "hvtDateTimX", hverr::kInvalidFieldType, "Invalid field type."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text(bytes.begin(), bytes.end());
    size_t at = text.find(c.find);
    ASSERT_NE(at, std::string::npos);
    std::vector<uint8_t> changed = bytes;
    if (c.replace.size() == c.find.size()) {
      // Names of equal length can be overwritten in place, since the length byte before them stays
      // correct.
      std::memcpy(changed.data() + at, c.replace.data(), c.replace.size());
    } else {
      changed.erase(changed.begin() + static_cast<long>(at - 1), changed.begin() + static_cast<long>(at + c.find.size()));
      std::vector<uint8_t> piece{static_cast<uint8_t>(c.replace.size())};
      piece.insert(piece.end(), c.replace.begin(), c.replace.end());
      changed.insert(changed.begin() + static_cast<long>(at - 1), piece.begin(), piece.end());
    }
    std::string message;
    EXPECT_EQ(CodeOf([&] { ReadDictionary(changed.data(), changed.size()); }, &message), c.code);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // A length field that claims more than the stream holds is refused before anything is allocated.
  ThvComponentWriter w;
  // The opening matches a good stream up to the first string, so the reader gets as far as the
  // false length.
  w.Ident("HalvoDB");
  w.Integer(3);
  w.Raw("HV!2", 4);
  // Tag 12 announces a long string, and the four bytes after it claim 2147483647 characters
  // although the stream ends there.
  const uint8_t huge[] = {12, 0xFF, 0xFF, 0xFF, 0x7F};
  w.Raw(huge, sizeof huge);
  EXPECT_EQ(CodeOf([&] { ReadDictionary(w.Bytes().data(), w.Bytes().size()); }), hverr::kIncompatibleStream);
}

}  // namespace
}  // namespace halvo

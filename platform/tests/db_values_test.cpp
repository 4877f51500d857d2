/*
 * Checks the value types of the database layer: field type names, packed decimals, SQL timestamps,
 * field definitions and parameters. Most tests convert a value one way and back, or compare it
 * with a known text or number, and then feed in input that must be refused with EDatabaseError.
 * The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/date_time.h"
#include "platform/db/bcd.h"
#include "platform/db/database_error.h"
#include "platform/db/field_def.h"
#include "platform/db/field_type.h"
#include "platform/db/param.h"
#include "platform/db/sql_timestamp.h"

namespace halvo {
namespace {

TEST(FieldType, NamesByNumberRoundTrip) {
  EXPECT_EQ(FieldTypeName(ftSmallint), "SmallInt");
  EXPECT_EQ(FieldTypeName(ftLargeint), "LargeInt");
  EXPECT_EQ(FieldTypeName(ftTimeStamp), "SQLTimeStamp");
  EXPECT_EQ(FieldTypeName(ftFMTBcd), "FMTBcdField");
  // Goes through each type number, so two types with the same name would fail here: the lookup
  // could return just one of them.
  for (int i = 0; i < kFieldTypeCount; ++i) {
    auto t = static_cast<TFieldType>(i);
    EXPECT_EQ(FieldTypeByName(FieldTypeName(t)), t) << i;
  }
  // Type names are matched with their case, and an unknown one gives no value, whereas an unknown
  // field kind falls back to fkData.
  EXPECT_FALSE(FieldTypeByName("smallint").has_value());
  EXPECT_EQ(FieldKindByName("InternalCalc"), TFieldKind::fkInternalCalc);
  EXPECT_EQ(FieldKindByName("Whatever"), TFieldKind::fkData);
}

// precision is the total number of digits kept and scale is how many of them follow the point.
struct BcdCase {
  const char* text;
  const char* canonical;
  int precision;
  int scale;
};

class BcdText : public ::testing::TestWithParam<BcdCase> {};

TEST_P(BcdText, ParsesAndFormats) {
  const BcdCase& c = GetParam();
  TBcd v = StrToBcd(c.text);
  EXPECT_EQ(BcdToStr(v), c.canonical);
  EXPECT_EQ(v.Precision, c.precision);
  EXPECT_EQ(v.Scale(), c.scale);
  EXPECT_TRUE(BcdIsValid(v));
  EXPECT_EQ(BcdCompare(v, StrToBcd(c.canonical)), 0);
}

// Trailing zeros after the point are dropped, so "123.4500" keeps five digits, two of them
// decimals. A zero loses its sign and still has precision 1. In "-0.5" the zero before the point
// counts as a digit, which gives precision 2.
INSTANTIATE_TEST_SUITE_P(Cases, BcdText,
                         ::testing::Values(BcdCase{"0", "0", 1, 0}, BcdCase{"-0.000", "0", 1, 0},
                                           BcdCase{"123.4500", "123.45", 5, 2}, BcdCase{"-0.5", "-0.5", 2, 1},
                                           BcdCase{"+007", "7", 1, 0},
                                           BcdCase{"12345678901234567890.123456789", "12345678901234567890.123456789",
                                                   29, 9}));

TEST(Bcd, PacksDigitsHighNibbleFirst) {
  TBcd v = StrToBcd("-12.345");
  EXPECT_EQ(v.Precision, 5);
  // The high bit holds the sign and the low bits hold the number of decimals, here 3.
  EXPECT_EQ(v.SignSpecialPlaces, 0x80 | 3);
  EXPECT_EQ(v.Fraction[0], 0x12);
  EXPECT_EQ(v.Fraction[1], 0x34);
  // The fifth digit fills the high half of its byte and the low half stays zero.
  EXPECT_EQ(v.Fraction[2], 0x50);
}

TEST(Bcd, RefusesBadTextAndOverflow) {
  for (const char* bad : {"", "abc", "1.2.3", "--1", "1e5", ".", "1 2"}) {
    EXPECT_THROW(StrToBcd(bad), EDatabaseError) << bad;
  }
  // 64 digits is the limit; one more is refused rather than cut.
  EXPECT_THROW(StrToBcd(std::string(65, '9')), EDatabaseError);
  EXPECT_NO_THROW(StrToBcd(std::string(64, '9')));
  TBcd broken = StrToBcd("1");
  // The high half is now 10, which is no decimal digit.
  broken.Fraction[0] = 0xA0;
  EXPECT_FALSE(BcdIsValid(broken));
  broken = StrToBcd("1");
  // Even zero is stored with one digit, so a precision of 0 is invalid.
  broken.Precision = 0;
  EXPECT_FALSE(BcdIsValid(broken));
}

TEST(Bcd, CurrencyAndDoubleConversions) {
  // Currency is a 64-bit integer that counts ten-thousandths.
  EXPECT_EQ(BcdToStr(CurrencyToBcd(-12345)), "-1.2345");
  // The lowest value has no positive counterpart in 64 bits, so code that simply negates it would
  // overflow.
  EXPECT_EQ(BcdToStr(CurrencyToBcd(INT64_MIN)), "-922337203685477.5808");
  EXPECT_EQ(BcdToCurrency(StrToBcd("-922337203685477.5808")), INT64_MIN);
  // 1.23456 is 12345.6 ten-thousandths and rounds to 12346.
  EXPECT_EQ(BcdToCurrency(StrToBcd("1.23456")), 12346);
  EXPECT_EQ(BcdToCurrency(StrToBcd("-1.23455")), -12346);
  // One ten-thousandth above the largest 64-bit value.
  EXPECT_THROW(BcdToCurrency(StrToBcd("922337203685477.5808")), EDatabaseError);
  // The short decimal form is wanted, not the long binary expansion of 0.1.
  EXPECT_EQ(BcdToStr(DoubleToBcd(0.1)), "0.1");
  EXPECT_EQ(BcdToStr(DoubleToBcd(1.5e20)), "150000000000000000000");
  EXPECT_EQ(BcdToStr(DoubleToBcd(-2.5e-7)), "-0.00000025");
  EXPECT_DOUBLE_EQ(BcdToDouble(StrToBcd("-3.75")), -3.75);
  EXPECT_LT(BcdCompare(StrToBcd("-10"), StrToBcd("-9.99")), 0);
  EXPECT_GT(BcdCompare(StrToBcd("0.01"), StrToBcd("0.009")), 0);
}

TEST(SQLTimeStamp, ConvertsToAndFromDateTime) {
  TSQLTimeStamp ts{2026, 12, 18, 15, 30, 45, 250};
  double dt = SQLTimeStampToDateTime(ts);
  EXPECT_DOUBLE_EQ(dt, EncodeDate(2026, 12, 18) + EncodeTime(15, 30, 45, 250));
  EXPECT_EQ(DateTimeToSQLTimeStamp(dt), ts);
  // The all-zero timestamp is accepted and maps to 0, although year 0 with a real month and day is
  // refused in the next test.
  EXPECT_EQ(SQLTimeStampToDateTime(TSQLTimeStamp{}), 0);
  EXPECT_EQ(SQLTimeStampToStr(ts), "2026-12-18 15:30:45.250");
  EXPECT_EQ(StrToSQLTimeStamp("2026-12-18 15:30:45.250"), ts);
  EXPECT_EQ(StrToSQLTimeStamp("2024-02-29"), (TSQLTimeStamp{2024, 2, 29, 0, 0, 0, 0}));
}

TEST(SQLTimeStamp, RefusesImpossibleParts) {
  for (TSQLTimeStamp bad : {TSQLTimeStamp{2023, 2, 29, 0, 0, 0, 0}, TSQLTimeStamp{2023, 13, 1, 0, 0, 0, 0},
                            TSQLTimeStamp{2023, 1, 1, 24, 0, 0, 0}, TSQLTimeStamp{2023, 1, 1, 0, 0, 0, 1000},
                            TSQLTimeStamp{0, 1, 1, 0, 0, 0, 0}}) {
    EXPECT_FALSE(SQLTimeStampIsValid(bad));
    EXPECT_THROW(SQLTimeStampToDateTime(bad), EDatabaseError);
  }
  EXPECT_THROW(StrToSQLTimeStamp("2023-02-30"), EDatabaseError);
  EXPECT_THROW(StrToSQLTimeStamp("2023-01-01 10:00:00 junk"), EDatabaseError);
}

TEST(FieldDefs, NamesCompareWithoutCaseAndSplit) {
  TFieldDefs defs;
  defs.Add("Id", ftInteger, 0, true);
  defs.Add("Name", ftString, 20);
  EXPECT_EQ(defs.IndexOf("NAME"), 1);
  EXPECT_TRUE(defs.Find("id").Required());
  EXPECT_THROW(defs.Find("missing"), EDatabaseError);
  defs.Delete(0);
  // FieldNo counts from 1 and follows the position, so Name moves from 2 to 1 once Id is deleted.
  EXPECT_EQ(defs[0].FieldNo(), 1);
  // Blanks around a name are trimmed and empty entries are dropped.
  EXPECT_EQ(SplitFieldNames(" A ; ;B;"), (std::vector<std::string>{"A", "B"}));
}

TEST(Params, BindByNameAndCopyValues) {
  TParams params;
  params.CreateParam(ftUnknown, "Id", TParamType::ptInput);
  params.CreateParam(ftString, "Name", TParamType::ptInput);
  EXPECT_FALSE(params.ParamByName("ID").Bound());
  params.ParamByName("id").SetValue(Variant(int32_t{5}));
  // Setting a value replaces the unknown type with that of the value.
  EXPECT_EQ(params[0].DataType(), ftInteger);
  EXPECT_TRUE(params[0].Bound());
  // Clear binds a null: the parameter counts as bound and has no value.
  params.ParamByName("name").Clear();
  EXPECT_TRUE(params[1].IsNull());
  EXPECT_TRUE(params[1].Bound());
  EXPECT_THROW(params.ParamByName("other"), EDatabaseError);
  TParams copy;
  copy.CreateParam(ftUnknown, "ID", TParamType::ptUnknown);
  // Values are matched by name without regard to case. Name has no counterpart in copy and is
  // passed over.
  copy.AssignValues(params);
  EXPECT_EQ(copy[0].AsInteger(), 5);
  EXPECT_EQ(copy[0].DataType(), ftInteger);
}

}  // namespace
}  // namespace halvo

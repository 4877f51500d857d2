/*
 * Checks the conversion between calendar parts, day numbers and text. A date-time is a double that
 * counts days from 1899-12-30, with the time of day as its fraction. Tables of named cases run
 * through parameterized tests for encoding, rounding and parsing, and single tests cover refused
 * arguments, fixed text forms and the clock. The text tests rely on EncodeDateTime for their
 * expected values, so a failure in the encoding table can show up in them as well.
 */
#include "platform/date_time.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/exception.h"

namespace halvo {
namespace {

struct DateCase {
  const char* name;
  TDecodedDateTime parts;
  TDateTime value;
};

// GoogleTest finds this overload by argument type and prints the case name in place of the raw
// bytes.
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class DateTimeEncoding : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTimeEncoding, EncodesAndDecodesBothWays) {
  const DateCase& c = GetParam();
  // EXPECT_DOUBLE_EQ allows a difference of four units in the last place, enough for the division
  // by the milliseconds of a day.
  EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts), c.value);
  const TDecodedDateTime d = DecodeDateTime(c.value);
  EXPECT_EQ(d.Year, c.parts.Year);
  EXPECT_EQ(d.Month, c.parts.Month);
  EXPECT_EQ(d.Day, c.parts.Day);
  EXPECT_EQ(d.Hour, c.parts.Hour);
  EXPECT_EQ(d.Minute, c.parts.Minute);
  EXPECT_EQ(d.Second, c.parts.Second);
  EXPECT_EQ(d.MilliSecond, c.parts.MilliSecond);
}

// The fraction counts forward from midnight even when the day is negative: -1.25 is day -1
// (1899-12-29) plus 0.25 of a day, so 06:00. In LeapDay 13:05:09.007 is 46800000 + 300000 + 9000 +
// 7 = 47109007 ms out of 86400000. FirstDay and LastDay are the ends of the accepted range. The
// lambda turns each case name into a test name, so the names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, DateTimeEncoding,
    ::testing::Values(
        DateCase{"Origin", {1899, 12, 30, 0, 0, 0, 0}, 0.0},
        DateCase{"OriginNoon", {1899, 12, 30, 12, 0, 0, 0}, 0.5},
        DateCase{"DayBeforeSixOClock", {1899, 12, 29, 6, 0, 0, 0}, -1.25},
        DateCase{"DayBefore", {1899, 12, 29, 0, 0, 0, 0}, -1.0},
        DateCase{"LongBeforeEvening", {1800, 1, 1, 18, 0, 0, 0}, -36522.75},
        DateCase{"FirstOf1900", {1900, 1, 1, 0, 0, 0, 0}, 2.0},
        DateCase{"LeapDay", {2004, 2, 29, 13, 5, 9, 7}, 38046.0 + (47109007.0 / 86400000.0)},
        DateCase{"FirstDay", {1, 1, 1, 0, 0, 0, 0}, -693593.0},
        DateCase{"LastDay", {9999, 12, 31, 23, 59, 59, 999}, 2958465.0 + 86399999.0 / 86400000.0}),
    [](const ::testing::TestParamInfo<DateCase>& info) { return std::string(info.param.name); });

struct RoundingCase {
  const char* name;
  TDateTime value;
  TDecodedDateTime expected;
};

void PrintTo(const RoundingCase& c, std::ostream* os) { *os << c.name; }

class DateTimeRounding : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(DateTimeRounding, RoundsToTheNearestMillisecond) {
  const RoundingCase& c = GetParam();
  const TDecodedDateTime d = DecodeDateTime(c.value);
  // Comparing vectors shows all seven parts in one failure message.
  EXPECT_EQ(std::vector<int>({d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second, d.MilliSecond}),
            std::vector<int>({c.expected.Year, c.expected.Month, c.expected.Day, c.expected.Hour,
                              c.expected.Minute, c.expected.Second, c.expected.MilliSecond}));
  // Rounding the number must agree with rounding while decoding.
  EXPECT_DOUBLE_EQ(RoundToMilliseconds(c.value), EncodeDateTime(c.expected));
}

// One millisecond as a fraction of a day.
constexpr double kMs = 1.0 / 86400000.0;
// MidnightCarriesToNextDay lies 0.3 ms before day 2, so the time rounds up to 24:00 and the date
// must move on to 1900-01-01. NegativeMidnightCarries is day -1 with a fraction just below one,
// which carries to day 0. In NegativeFractionIsTimeOfDay, -2.5 minus 1.6 ms is day -2 at 12:00
// plus 1.6 ms, rounded to 2 ms. At -0.75 the whole part is zero, so the result is 18:00 on day 0,
// the same moment as +0.75.
INSTANTIATE_TEST_SUITE_P(
    Table, DateTimeRounding,
    ::testing::Values(
        RoundingCase{"BelowHalfDown", 1.0 + 0.4 * kMs, {1899, 12, 31, 0, 0, 0, 0}},
        RoundingCase{"AboveHalfUp", 1.0 + 0.6 * kMs, {1899, 12, 31, 0, 0, 0, 1}},
        RoundingCase{"MidnightCarriesToNextDay", 2.0 - 0.3 * kMs, {1900, 1, 1, 0, 0, 0, 0}},
        RoundingCase{"NegativeMidnightCarries", -1.0 - (1.0 - 0.3 * kMs), {1899, 12, 30, 0, 0, 0, 0}},
        RoundingCase{"NegativeFractionIsTimeOfDay", -2.0 - 0.5 - 1.6 * kMs, {1899, 12, 28, 12, 0, 0, 2}},
        RoundingCase{"NegativeBelowOneDay", -0.75, {1899, 12, 30, 18, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<RoundingCase>& info) { return std::string(info.param.name); });

TEST(DateTime, InvalidArgumentsAreRefused) {
  TDateTime t;
  // 2001 is no leap year; 2000 is one because it divides by 400, while 1900 divides by 100 alone.
  EXPECT_FALSE(TryEncodeDate(2001, 2, 29, t));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, t));
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, t));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, t));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, t));
  EXPECT_FALSE(TryEncodeDate(2000, 13, 1, t));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, t));
  EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, t));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, t));
  EXPECT_THROW(EncodeDate(2001, 2, 29), EConvertError);
  TDecodedDateTime d;
  EXPECT_FALSE(TryDecodeDateTime(1e10, d));
  // Half a day into the day before 0001-01-01, which is day -693593.
  EXPECT_FALSE(TryDecodeDateTime(-693594.5, d));
  // Comparisons with NaN are false, so a range test must be written in a form that still refuses
  // it.
  EXPECT_FALSE(TryDecodeDateTime(std::nan(""), d));
  // 1e-9 of a day is about 0.09 ms, less than half a millisecond, so it rounds up to midnight.
  EXPECT_FALSE(TryDecodeDateTime(2958466.0 - 1e-9, d));  // rounds into year 10000
  EXPECT_THROW(DecodeDateTime(1e300), EConvertError);
}

TEST(DateTime, FixedTextForms) {
  const TDateTime t = EncodeDateTime({2004, 2, 29, 13, 5, 9, 7});
  // Here nn stands for the minutes, since mm is the month.
  EXPECT_EQ(FormatDateTime("yyyymmddhhnnsszzz", t), "20040229130509007");
  EXPECT_EQ(DateTimeToStr(t, IsoFormatSettings()), "2004-02-29 13:05:09.007");
  // A time of exactly midnight is left out of the text.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2004, 2, 29), IsoFormatSettings()), "2004-02-29");
  EXPECT_EQ(DateTimeToStr(t, FixedFormatSettings()), "02/29/2004 13:05:09");
  // After an hour, mm means minutes, while the m between the date parts is the month. Single
  // letters give no leading zero, and quoted text is copied.
  EXPECT_EQ(FormatDateTime("d.m.yy h:mm 'at' z", t), "29.2.04 13:05 at 7");
  TFormatSettings twelve = FixedFormatSettings();
  // ampm switches h to the twelve-hour clock: 13 becomes 1 PM and hour 0 becomes 12 AM.
  twelve.LongTimeFormat = "h:nn ampm";
  EXPECT_EQ(TimeToStr(t, twelve), "1:05 PM");
  EXPECT_EQ(TimeToStr(EncodeTime(0, 30, 0, 0), twelve), "12:30 AM");
}

struct ParseCase {
  const char* name;
  TFormatSettings settings;
  const char* text;
  bool ok;
  TDecodedDateTime expected;
};

TFormatSettings German() {
  TFormatSettings s;
  s.DecimalSeparator = ',';
  s.DateSeparator = '.';
  // The slash stands for DateSeparator, so this pattern reads dates written with dots.
  s.ShortDateFormat = "dd/mm/yyyy";
  return s;
}

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class DateTimeParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DateTimeParsing, ReadsTheSettingsOrder) {
  const ParseCase& c = GetParam();
  TDateTime v = 0;
  // A fatal check, so v is not compared after an unexpected result.
  ASSERT_EQ(TryStrToDateTime(c.text, v, c.settings), c.ok);
  if (c.ok) {
    EXPECT_DOUBLE_EQ(v, EncodeDateTime(c.expected));
  }
}

// The settings decide the order: "1/2/2004" is 2 January under the fixed settings, while the
// German ones take the day first. A fraction is scaled, so ".5" gives 500 ms and not 5. 12 AM is
// hour 0, and a time alone falls on day 0. Cases that must fail leave their expected parts empty,
// as these are not read.
INSTANTIATE_TEST_SUITE_P(
    Table, DateTimeParsing,
    ::testing::Values(
        ParseCase{"Iso", IsoFormatSettings(), "2004-02-29 13:05:09.007", true, {2004, 2, 29, 13, 5, 9, 7}},
        ParseCase{"IsoWithT", IsoFormatSettings(), "2004-02-29T13:05", true, {2004, 2, 29, 13, 5, 0, 0}},
        ParseCase{"FractionIsOfASecond", IsoFormatSettings(), "2004-02-29 13:05:09.5", true,
                  {2004, 2, 29, 13, 5, 9, 500}},
        ParseCase{"Fixed", FixedFormatSettings(), "02/29/2004 1:05:09 PM", true, {2004, 2, 29, 13, 5, 9, 0}},
        ParseCase{"TwelveAm", FixedFormatSettings(), "1/2/2004 12:00 AM", true, {2004, 1, 2, 0, 0, 0, 0}},
        ParseCase{"DayFirst", German(), "29.02.2004 13:05:09,250", true, {2004, 2, 29, 13, 5, 9, 250}},
        ParseCase{"TimeOnly", German(), "06:30", true, {1899, 12, 30, 6, 30, 0, 0}},
        ParseCase{"NoSuchDay", German(), "30.02.2004", false, {}},
        ParseCase{"HourPastTwelveWithPm", FixedFormatSettings(), "1/1/2004 13:00 PM", false, {}},
        ParseCase{"Trailing", IsoFormatSettings(), "2004-02-29 x", false, {}},
        ParseCase{"Empty", IsoFormatSettings(), "", false, {}},
        ParseCase{"Negative", IsoFormatSettings(), "-2004-02-29", false, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(DateTime, DefaultLocaleFormReadsBack) {
  // Day 3 and month 11 could each be the other, so swapping them between writing and reading would
  // give a wrong date rather than a parse error.
  const TDateTime t = EncodeDateTime({1987, 11, 3, 17, 45, 12, 0});
  TDateTime back = 0;
  ASSERT_TRUE(TryStrToDateTime(DateTimeToStr(t), back)) << DateTimeToStr(t);
  EXPECT_DOUBLE_EQ(back, t);
}

TEST(DateTime, NowIsAPlausibleLocalTime) {
  const TDecodedDateTime d = DecodeDateTime(Now());
  EXPECT_GE(d.Year, 2020);
  EXPECT_EQ(Date(), std::trunc(Date()));
  EXPECT_LT(Time(), 1.0);
}

}  // namespace
}  // namespace halvo

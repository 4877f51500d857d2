/*
 * Values are pushed through a binary writer into a memory stream, and the resulting bytes are
 * compared with fixed byte lists, or handed to a binary reader that must give the values back. The
 * float tests go one level lower and check conversions between the 80-bit form, doubles, integers
 * and currency units. The reader tests then cover mixed sequences, malformed input with its exact
 * error text, and skipping. Reads have to follow the order of the writes, since each value is
 * known only by the tag in front of it.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dataset/binary_stream_reader.h"
#include "dataset/binary_stream_writer.h"
#include "dataset/extended_float.h"

namespace halvo {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs the callback on a writer over a fresh stream and returns the bytes that reached the stream.
// Many tests below build their input with it, so a reader test depends on the writer being right;
// the golden cases check the writer on its own.
Bytes Written(const std::function<void(TTolvaBinaryWriter&)>& write) {
  TMemoryStream s;
  {
    TTolvaBinaryWriter w(s);
    write(w);
    // The flush has to come before the bytes are taken, because the writer may still be holding
    // some of them. The inner scope also ends the writer before the stream is read.
    w.Flush();
  }
  return s.Bytes();
}


// ---- Golden bytes of every value tag ----

struct GoldenCase {
  const char* name;
  std::function<void(TTolvaBinaryWriter&)> write;
  Bytes bytes;
};

class GoldenValueTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenValueTest, WritesExactBytes) {
  EXPECT_EQ(Written(GetParam().write), GetParam().bytes);
}

// The head is taken by value, so it can be extended and returned without touching the caller's
// bytes. Repeat({0x06, 0xFF}, 255, 'x') gives 257 bytes: tag, length, then the text.
Bytes Repeat(Bytes head, size_t n, uint8_t b) {
  head.insert(head.end(), n, b);
  return head;
}

// Integers take the narrowest signed width that fits, low byte first: 127 needs one byte, 128
// needs two, and 40000 is above 32767, so it takes four (0x9C40 becomes 40 9C 00 00). Floats carry
// an explicit leading mantissa bit: -2.5 is 1.25 times 2, so the mantissa starts with A0 and the
// sign and exponent are C000. A currency tenth is rounded at 64 bits and ends in CD, while the
// double 0.1 has only 53 bits and leaves zeros there. Text up to 255 bytes has a one-byte length;
// 300 (0x012C) needs the four-byte form.
INSTANTIATE_TEST_SUITE_P(
    Tags, GoldenValueTest,
    ::testing::Values(
        GoldenCase{"ListBegin", [](auto& w) { w.WriteListBegin(); }, {0x01}},
        GoldenCase{"ListEnd", [](auto& w) { w.WriteListEnd(); }, {0x00}},
        GoldenCase{"Int127", [](auto& w) { w.WriteInteger(127); }, {0x02, 0x7F}},
        GoldenCase{"IntMinus128", [](auto& w) { w.WriteInteger(-128); }, {0x02, 0x80}},
        GoldenCase{"Int128", [](auto& w) { w.WriteInteger(128); }, {0x03, 0x80, 0x00}},
        GoldenCase{"IntMinus32768", [](auto& w) { w.WriteInteger(-32768); }, {0x03, 0x00, 0x80}},
        GoldenCase{"Int40000", [](auto& w) { w.WriteInteger(40000); }, {0x04, 0x40, 0x9C, 0x00, 0x00}},
        GoldenCase{"FormatNumber", [](auto& w) { w.WriteInteger(25100); }, {0x03, 0x0C, 0x62}},
        GoldenCase{"Int64Small", [](auto& w) { w.WriteInt64(-5); }, {0x02, 0xFB}},
        GoldenCase{"Int64AtInt32Max", [](auto& w) { w.WriteInt64(INT32_MAX); }, {0x04, 0xFF, 0xFF, 0xFF, 0x7F}},
        GoldenCase{"Int64Beyond", [](auto& w) { w.WriteInt64(int64_t{1} << 32); },
                   {0x13, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        GoldenCase{"Int64BelowInt32Min", [](auto& w) { w.WriteInt64(int64_t{INT32_MIN} - 1); },
                   {0x13, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}},
        GoldenCase{"False", [](auto& w) { w.WriteBoolean(false); }, {0x08}},
        GoldenCase{"True", [](auto& w) { w.WriteBoolean(true); }, {0x09}},
        GoldenCase{"FloatOne", [](auto& w) { w.WriteDouble(1.0); },
                   {0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
        GoldenCase{"FloatMinusTwoAndHalf", [](auto& w) { w.WriteDouble(-2.5); },
                   {0x05, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}},
        GoldenCase{"FloatZero", [](auto& w) { w.WriteDouble(0.0); }, {0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        GoldenCase{"FloatOneTenth", [](auto& w) { w.WriteDouble(0.1); },
                   {0x05, 0x00, 0xD0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}},
        GoldenCase{"LargeIntMax", [](auto& w) { w.WriteFloat(TExtended80::FromInt64(INT64_MAX)); },
                   {0x05, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3D, 0x40}},
        GoldenCase{"CurrencyOne", [](auto& w) { w.WriteFloat(TExtended80::FromCurrency(10000)); },
                   {0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
        GoldenCase{"CurrencyOneTenthIsExtendedNotDouble",
                   [](auto& w) { w.WriteFloat(TExtended80::FromCurrency(1000)); },
                   {0x05, 0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}},
        GoldenCase{"ShortString", [](auto& w) { w.WriteString("AB"); }, {0x06, 0x02, 'A', 'B'}},
        GoldenCase{"EmptyString", [](auto& w) { w.WriteString(""); }, {0x06, 0x00}},
        GoldenCase{"String255", [](auto& w) { w.WriteString(std::string(255, 'x')); },
                   Repeat({0x06, 0xFF}, 255, 'x')},
        GoldenCase{"String300IsLong", [](auto& w) { w.WriteString(std::string(300, 'x')); },
                   Repeat({0x0C, 0x2C, 0x01, 0x00, 0x00}, 300, 'x')},
        GoldenCase{"EAcuteIsUtf8", [](auto& w) { w.WriteString("\xE9"); },
                   {0x14, 0x02, 0x00, 0x00, 0x00, 0xC3, 0xA9}},
        GoldenCase{"EuroSignIsUtf8", [](auto& w) { w.WriteString("\x80"); },
                   {0x14, 0x03, 0x00, 0x00, 0x00, 0xE2, 0x82, 0xAC}},
        GoldenCase{"WideAsciiIsNarrow", [](auto& w) { w.WriteWideString(u"Hi"); }, {0x06, 0x02, 'H', 'i'}},
        GoldenCase{"WideLatinIsUtf8", [](auto& w) { w.WriteWideString(u"a\u00E9"); },
                   {0x14, 0x03, 0x00, 0x00, 0x00, 'a', 0xC3, 0xA9}},
        GoldenCase{"WideCjkIsUtf16", [](auto& w) { w.WriteWideString(u"\u4E2D"); },
                   {0x12, 0x01, 0x00, 0x00, 0x00, 0x2D, 0x4E}},
        GoldenCase{"WideEmptyIsUtf16", [](auto& w) { w.WriteWideString(u""); },
                   {0x12, 0x00, 0x00, 0x00, 0x00}},
        GoldenCase{"Signature", [](auto& w) { w.WriteSignature(); }, {0x54, 0x50, 0x46, 0x30}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The 80-bit float ----

TEST(Extended80, EveryInt64TravelsExactly) {
  // 2^53 + 1 is the first positive integer a double cannot hold, so a detour through double would
  // show up here. The 64-bit mantissa holds them, including INT64_MIN with its magnitude of 2^63.
  const int64_t values[] = {0,          1,          -1,         (int64_t{1} << 53) + 1, -((int64_t{1} << 53) + 1),
                            INT64_MAX,  INT64_MIN,  INT64_MAX - 1, 1234567890123456789,  -987654321987654321};
  for (int64_t v : values) {
    TExtended80 x = TExtended80::FromInt64(v);
    ASSERT_TRUE(x.ToInt64().has_value()) << v;
    EXPECT_EQ(*x.ToInt64(), v);
    // The same value also goes through the stream, so the ten stored bytes are checked as well as
    // the conversion in memory.
    TMemoryStream s(Written([&](auto& w) { w.WriteFloat(x); }));
    TTolvaBinaryReader r(s);
    EXPECT_EQ(*r.ReadFloat().ToInt64(), v);
  }
}

TEST(Extended80, IntegerBytesMatchTheDoubleWhereTheDoubleIsExact) {
  // These values fit in 53 significant bits, so the cast to double loses nothing and both routes
  // must produce the same normalized form. A larger odd value such as 2^53 + 1 would not belong in
  // this list.
  for (int64_t v : {int64_t{0}, int64_t{7}, int64_t{-300}, int64_t{1} << 52, -(int64_t{1} << 40)}) {
    EXPECT_EQ(TExtended80::FromInt64(v), TExtended80::FromDouble(static_cast<double>(v))) << v;
  }
}

TEST(Extended80, DoublesRoundTripIncludingEdges) {
  // The list covers both zeros, the largest and smallest normal values, denormals and the
  // infinities. 5e-324 * 3 is three times the smallest denormal, so more than one low bit has to
  // survive.
  const double values[] = {0.0, -0.0, 1.0, -1.5, 0.1, 1e308, -1e-308, DBL_MAX, DBL_MIN,
                           std::numeric_limits<double>::denorm_min(), 5e-324 * 3, 45000.75,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (double v : values) {
    double back = TExtended80::FromDouble(v).ToDouble();
    // Comparing the bytes tells -0.0 from 0.0, which the == operator treats as equal.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << v;
  }
  // A NaN is unequal even to itself, and its payload bits are not part of the promise, so only the
  // kind is checked.
  EXPECT_TRUE(std::isnan(TExtended80::FromDouble(std::nan("")).ToDouble()));
}

#if LDBL_MANT_DIG == 64
// Where the compiler's long double is the x87 format, it is an independent oracle for the bytes.
TEST(Extended80, MatchesTheMachineFormat) {
  // 1e-310 is a denormal as a double but a normal number in the 80-bit format, so the conversion
  // has to shift its mantissa up and adjust the exponent.
  const double doubles[] = {1.0, -0.1, 3.14159, 1e300, 1e-310, 123456.789};
  for (double d : doubles) {
    long double ld = d;
    uint8_t machine[16] = {};
    // Only ten bytes of a long double carry the value; the rest is padding with no defined content
    // and must stay out of the comparison.
    std::memcpy(machine, &ld, 10);
    uint8_t ours[10];
    TExtended80::FromDouble(d).ToBytes(ours);
    EXPECT_EQ(std::memcmp(machine, ours, 10), 0) << d;
  }
  const int64_t units[] = {1, 1000, -1000, 33333, 922337203685477580, -123456789012345};
  for (int64_t u : units) {
    // One currency unit is a ten-thousandth. The machine's division rounds to 64 mantissa bits,
    // and FromCurrency has to round the same way: 33333 units are 3.3333, which has no exact
    // binary form.
    long double ld = static_cast<long double>(u) / 10000.0L;
    uint8_t machine[16] = {};
    std::memcpy(machine, &ld, 10);
    uint8_t ours[10];
    TExtended80::FromCurrency(u).ToBytes(ours);
    EXPECT_EQ(std::memcmp(machine, ours, 10), 0) << u;
  }
  // Reading: the machine's conversions of odd bit patterns (denormals, values beyond a double).
  const uint8_t patterns[][10] = {
      {0x01, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x3C},  // near the smallest double denormal
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x43},  // beyond DBL_MAX
      {0x00, 0x04, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F},  // a tie at the 53rd bit
      {0x00, 0x0C, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F},
      {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0x40, 0, 0},  // an 80-bit denormal
  };
  // A double drops the low 11 bits of the 64-bit mantissa, so a remainder of 0x400 is exactly
  // half. The pattern ending in 0x0400 goes down to the even 1.0, while 0x0C00 has an odd last
  // kept bit and goes up to 1 + 2^-51. The pattern of all ones rounds past DBL_MAX into infinity,
  // and the 80-bit denormal is far too small for a double and becomes zero.
  for (const auto& p : patterns) {
    // Clearing the variable first gives a defined value to the bytes the ten-byte copy does not
    // reach.
    long double ld = 0;
    std::memcpy(&ld, p, 10);
    double machine = static_cast<double>(ld);
    double ours = TExtended80::FromBytes(p).ToDouble();
    EXPECT_EQ(std::memcmp(&machine, &ours, sizeof ours), 0) << machine << " " << ours;
  }
}
#endif

TEST(Extended80, CurrencyRoundTripsExactly) {
  // Most unit counts divided by 10000 are rounded, for example one unit is 0.0001. With 64
  // mantissa bits the error is still small enough for rounding back to find the same unit, even at
  // the ends of the int64 range.
  for (int64_t u : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{12345678}, INT64_MAX, INT64_MIN + 1, INT64_MIN}) {
    auto back = TExtended80::FromCurrency(u).ToCurrency();
    ASSERT_TRUE(back.has_value()) << u;
    EXPECT_EQ(*back, u);
  }
}

TEST(Extended80, ConversionsToIntegersRefuseWhatDoesNotFit) {
  // The largest int64 is about 9.22e18, so 9.3e18 is just outside. For currency the limit is 10000
  // times lower: 1e15 would need 1e19 units. Refusal is an empty optional and not a clamped value.
  EXPECT_FALSE(TExtended80::FromDouble(9.3e18).ToInt64().has_value());
  EXPECT_FALSE(TExtended80::FromDouble(std::numeric_limits<double>::infinity()).ToInt64().has_value());
  EXPECT_FALSE(TExtended80::FromDouble(std::nan("")).ToCurrency().has_value());
  EXPECT_FALSE(TExtended80::FromDouble(1e15).ToCurrency().has_value());
  // Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3, where rounding to even would give
  // 2 and -2. For currency the rounding happens after scaling: 0.12345 is about 1234.5 units and
  // comes back as 1235.
  EXPECT_EQ(*TExtended80::FromDouble(2.5).ToInt64(), 3);
  EXPECT_EQ(*TExtended80::FromDouble(-2.5).ToInt64(), -3);
  EXPECT_EQ(*TExtended80::FromDouble(1e-30).ToInt64(), 0);
  EXPECT_EQ(*TExtended80::FromDouble(0.12345).ToCurrency(), 1235);
}

// ---- Reading ----

TEST(BinaryReader, ReadsWhatTheWriterWrote) {
  // The mix puts integers of different widths, a string much longer than 255 bytes, and text in
  // the UTF-8 and UTF-16 forms into one list, so a value read one byte too short or too long
  // upsets what follows.
  TMemoryStream s(Written([](auto& w) {
    w.WriteSignature();
    w.WriteListBegin();
    w.WriteInteger(-2000000);
    w.WriteInt64(INT64_MIN);
    w.WriteBoolean(true);
    w.WriteString(std::string(70000, 'q'));
    w.WriteString("caf\xE9");
    w.WriteWideString(u"\u4E2D\u6587");
    w.WriteWideString(u"na\u00EFve");
    w.WriteListEnd();
  }));
  TTolvaBinaryReader r(s, 64);
  r.ReadSignature();
  r.ReadListBegin();
  // EndOfList only looks at the next tag. The integer is still there to be read after it, and at
  // the end ReadListEnd still has to consume the tag that EndOfList saw.
  EXPECT_FALSE(r.EndOfList());
  EXPECT_EQ(r.ReadInteger(), -2000000);
  EXPECT_EQ(r.ReadInt64(), INT64_MIN);
  EXPECT_TRUE(r.ReadBoolean());
  EXPECT_EQ(r.ReadString(), std::string(70000, 'q'));
  // This text is stored as UTF-8, where the last letter takes the two bytes C3 A9, and it must
  // come back as the single byte E9.
  EXPECT_EQ(r.ReadString(), "caf\xE9");
  EXPECT_EQ(r.ReadWideString(), u"\u4E2D\u6587");
  EXPECT_EQ(r.ReadWideString(), u"na\u00EFve");
  EXPECT_TRUE(r.EndOfList());
  r.ReadListEnd();
  // Nothing may remain after the end tag, which shows that the reads used up exactly the bytes
  // written.
  EXPECT_EQ(r.Remaining(), 0);
}

TEST(BinaryReader, StringsConvertBetweenCodePages) {
  // A wide string read as 8-bit text: what Windows-1252 cannot hold becomes '?'.
  TMemoryStream s(Written([](auto& w) {
    // The tag tells how the text was stored, and the read method tells which form the caller
    // wants, so the two may differ. The euro sign U+20AC is byte 0x80 in Windows-1252, and byte E9
    // read as wide text becomes U+00E9.
    w.WriteWideString(u"\u4E2D");
    w.WriteWideString(u"\u00E9\u20AC");
    w.WriteString("\xE9");
  }));
  TTolvaBinaryReader r(s);
  EXPECT_EQ(r.ReadString(), "?");
  EXPECT_EQ(r.ReadString(), "\xE9\x80");
  EXPECT_EQ(r.ReadWideString(), u"\u00E9");
}

// ReadFloat has to look at the tag and not assume ten bytes: -7 is stored as 02 F9 and 2^60 in the
// eight-byte integer form. The second value is compared as an integer so that its full width is
// checked.
TEST(BinaryReader, FloatAcceptsIntegerTags) {
  TMemoryStream s(Written([](auto& w) {
    w.WriteInteger(-7);
    w.WriteInt64(int64_t{1} << 60);
  }));
  TTolvaBinaryReader r(s);
  EXPECT_EQ(r.ReadFloat().ToDouble(), -7.0);
  EXPECT_EQ(*r.ReadFloat().ToInt64(), int64_t{1} << 60);
}

struct BadCase {
  const char* name;
  Bytes bytes;
  std::function<void(TTolvaBinaryReader&)> read;
  const char* message;
};

class BadValueTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadValueTest, RaisesReadError) {
  TMemoryStream s(GetParam().bytes);
  TTolvaBinaryReader r(s);
  // The exception is caught by hand because the text matters as well as the type. An exception of
  // another type passes this handler and fails the test.
  try {
    GetParam().read(r);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

// A tag that does not suit the call gives one message, and input that ends early gives the other.
// Lengths are claims about bytes that may not be there: in WideCountCountsUnits a count of 2 means
// two UTF-16 units, so four bytes, and only three follow. In SkipHugeWide the byte length is twice
// 0x7FFFFFFF, which no longer fits a signed 32-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Reader, BadValueTest,
    ::testing::Values(
        BadCase{"WrongSignature", {'T', 'P', 'F', '1'}, [](auto& r) { r.ReadSignature(); }, "Invalid stream format"},
        BadCase{"ShortSignature", {'T', 'P'}, [](auto& r) { r.ReadSignature(); }, "Invalid stream format"},
        BadCase{"BooleanMeetsInteger", {0x02, 0x01}, [](auto& r) { r.ReadBoolean(); }, "Invalid property value"},
        BadCase{"BooleanMeetsListEnd", {0x00}, [](auto& r) { r.ReadBoolean(); }, "Invalid property value"},
        BadCase{"IntegerMeetsString", {0x06, 0x00}, [](auto& r) { r.ReadInteger(); }, "Invalid property value"},
        BadCase{"IntegerMeetsInt64", {0x13, 0, 0, 0, 0, 0, 0, 0, 0}, [](auto& r) { r.ReadInteger(); },
                "Invalid property value"},
        BadCase{"FloatMeetsString", {0x06, 0x00}, [](auto& r) { r.ReadFloat(); }, "Invalid property value"},
        BadCase{"StringMeetsInteger", {0x02, 0x00}, [](auto& r) { r.ReadString(); }, "Invalid property value"},
        BadCase{"ListBeginMeetsTrue", {0x09}, [](auto& r) { r.ReadListBegin(); }, "Invalid property value"},
        BadCase{"SkipUnknownTag", {0x07}, [](auto& r) { r.SkipValue(); }, "Invalid property value"},
        BadCase{"TruncatedInteger", {0x04, 0x01, 0x02}, [](auto& r) { r.ReadInteger(); }, "Stream read error"},
        BadCase{"NothingLeft", {}, [](auto& r) { r.NextValue(); }, "Stream read error"},
        BadCase{"ShortStringBeyondEnd", {0x06, 0x05, 'a'}, [](auto& r) { r.ReadString(); }, "Stream read error"},
        BadCase{"LongStringHugeLength", {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, [](auto& r) { r.ReadString(); },
                "Stream read error"},
        BadCase{"Utf8HugeLength", {0x14, 0x00, 0x00, 0x00, 0x40}, [](auto& r) { r.ReadWideString(); },
                "Stream read error"},
        BadCase{"WideCountCountsUnits", {0x12, 0x02, 0x00, 0x00, 0x00, 'a', 0, 'b'},
                [](auto& r) { r.ReadWideString(); }, "Stream read error"},
        BadCase{"SkipHugeWide", {0x12, 0xFF, 0xFF, 0xFF, 0x7F}, [](auto& r) { r.SkipValue(); }, "Stream read error"},
        BadCase{"SkipUnclosedList", {0x01, 0x01, 0x02, 0x05}, [](auto& r) { r.SkipValue(); }, "Stream read error"},
        BadCase{"RawBeyondEnd", {0x01, 0x02}, [](auto& r) { r.ReadRawString(3); }, "Stream read error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BinaryReader, SkipConsumesOneWholeValue) {
  TMemoryStream s(Written([](auto& w) {
    w.WriteListBegin();
    w.WriteListBegin();
    w.WriteString("x");
    w.WriteListEnd();
    w.WriteDouble(1.0);
    w.WriteListEnd();
    w.WriteInt64(INT64_MAX);
    w.WriteWideString(u"\u4E2D");
    w.WriteInteger(42);
  }));
  TTolvaBinaryReader r(s);
  // The first skip takes the whole outer list. It must not stop at the inner end tag, nor mistake
  // the zero bytes inside the stored 1.0 for end tags. The next two skips pass the 64-bit integer
  // and the wide string.
  r.SkipValue();
  r.SkipValue();
  r.SkipValue();
  EXPECT_EQ(r.ReadInteger(), 42);
}

TEST(BinaryReader, DeepNestingIsSkippedWithoutRecursion) {
  // 0x01 opens a list and 0x00 closes one, so this is a single value nested 200000 deep. One call
  // frame per level could exhaust the stack, so the depth has to be counted instead.
  Bytes b(200000, 0x01);
  b.insert(b.end(), 200000, 0x00);
  TMemoryStream s(b);
  TTolvaBinaryReader r(s);
  r.SkipValue();
  EXPECT_EQ(r.Remaining(), 0);
}

TEST(BinaryReader, FinishLeavesTheStreamBehindTheLastValue) {
  Bytes b = Written([](auto& w) {
    w.WriteInteger(1);
    w.WriteInteger(300);
  });
  // The stream now holds 02 01, 03 2C 01 and EE. The first value ends at position 2 and the second
  // at 5, with a foreign byte behind them that must stay unread.
  b.push_back(0xEE);
  TMemoryStream s(b);
  {
    TTolvaBinaryReader r(s);
    EXPECT_EQ(r.ReadInteger(), 1);
    // A reader may have taken more from the stream than it handed out. Finish sets the stream to
    // the end of the last value read, which lets a second reader carry on from there.
    r.Finish();
  }
  EXPECT_EQ(s.Position(), 2);
  TTolvaBinaryReader r2(s);
  EXPECT_EQ(r2.ReadInteger(), 300);
  r2.Finish();
  EXPECT_EQ(s.Position(), 5);
}

}  // namespace
}  // namespace halvo

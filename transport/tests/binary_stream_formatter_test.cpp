/*
 * Pins the binary formatter's wire form byte by byte, along with the errors it raises for
 * malformed input. Encode and Decode pass one variant through a memory stream, and two tables
 * drive them: WireVectors compares the bytes and the value read back, BadValueInput the error code
 * and message. Single tests cover raw floats, locale text, attached streams, limits and Booleans.
 * The object tests share the process-wide class list, so their fixture registers under its own
 * address and removes those entries after each test.
 */
#include "transport/binary_stream_formatter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/number_text.h"
#include "transport/object_variant.h"
#include "transport/streamable_object_list.h"
#include "transport/tests/wire_bytes.h"
#include "transport/tolva_exception.h"

namespace halvo {
namespace {

using test::Bytes;

class RawFormatter : public TTolvaCustomBinaryTransportStreamFormatter {
 public:
  // Opens the protected flag of the base class, so both float forms can be tested without a
  // transport stream.
  void SetRaw(bool raw) { raw_floats_ = raw; }
};

std::vector<uint8_t> Encode(const Variant& v, bool raw = false) {
  TMemoryStream s;
  RawFormatter f;
  f.SetRaw(raw);
  f.SetStream(&s);
  // The name "V" does not appear in the expected bytes: fields are told apart by their order
  // alone.
  f.WriteVariant("V", v);
  return s.Bytes();
}

Variant Decode(const std::vector<uint8_t>& bytes, const TTolvaFormatterLimits& limits = {}) {
  TMemoryStream s(bytes);
  TTolvaCustomBinaryTransportStreamFormatter f;
  f.Limits = limits;
  f.SetStream(&s);
  Variant v = f.ReadVariant("V");
  // Catches a reader that stops too early. When ReadVariant throws, this line is skipped and the
  // exception reaches the caller, which the bad input tests rely on.
  EXPECT_EQ(s.Remaining(), 0) << "bytes left after the value";
  return v;
}

struct VectorCase {
  const char* name;
  Variant value;
  Bytes wire;
  // Kept apart from value because some kinds change on the way: Single and Currency are expected
  // back as doubles, and a typed array as an array of variants.
  Variant read_back;  // what the reader makes of the bytes
};

// GoogleTest finds this by argument type and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

class WireVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(WireVectors, WritesTheBytesAndReadsThemBack) {
  const VectorCase& c = GetParam();
  EXPECT_EQ(Encode(c.value), c.wire.Data());
  EXPECT_EQ(Decode(c.wire.Data()), c.read_back);
}

Variant Bytes012() { return Variant::ByteArray({0xAA, 0x00, 0xFF}); }

Variant MixedArray() {
  // The lower bound is 1, not 0, so the vector shows that both bounds are sent (1 and 2) and not
  // an element count.
  Variant a = Variant::ArrayCreate(1, 2, varVariant);
  a.PutElement(1, Variant(5));
  a.PutElement(2, Variant("x"));
  return a;
}

// A value is its kind code followed by length-prefixed text; arrays add 0x2000 to the element
// kind, so bytes (17) give 0x2011, followed by the number of dimensions and both bounds. An empty
// array has bounds 0 and -1. Currency is scaled by 10000: 123450 is 12.345. Dates are year to
// milliseconds in 17 digits. For the date -1.25 the whole part counts back one day from 1899-12-30
// and the fraction counts forward, giving 06:00 on 1899-12-29.
INSTANTIATE_TEST_SUITE_P(
    Table, WireVectors,
    ::testing::Values(
        VectorCase{"Empty", Variant(), Bytes().Int(0), Variant()},
        VectorCase{"Null", Variant::Null(), Bytes().Int(1), Variant::Null()},
        VectorCase{"Smallint", Variant(int16_t{-2}), Bytes().Int(2).Str("-2"), Variant(int16_t{-2})},
        VectorCase{"Integer", Variant(5), Bytes().Int(3).Str("5"), Variant(5)},
        VectorCase{"Single", Variant(0.5f), Bytes().Int(4).Str("0.5"), Variant(0.5)},
        VectorCase{"Double", Variant(-1.25e-7), Bytes().Int(5).Str("-1.25E-7"), Variant(-1.25e-7)},
        VectorCase{"CurrencyComesBackAsDouble", Variant::FromCurrency(123450), Bytes().Int(6).Str("12.345"),
                   Variant(12.345)},
        VectorCase{"Date", Variant::FromDateTime(EncodeDateTime({2004, 2, 29, 13, 5, 9, 7})),
                   Bytes().Int(7).Str("20040229130509007"),
                   Variant::FromDateTime(EncodeDateTime({2004, 2, 29, 13, 5, 9, 7}))},
        VectorCase{"DateBeforeOrigin", Variant::FromDateTime(-1.25), Bytes().Int(7).Str("18991229060000000"),
                   Variant::FromDateTime(-1.25)},
        VectorCase{"WideAsUtf8", Variant(u"\u00e9"), Bytes().Int(8).Str("\xC3\xA9"), Variant(u"\u00e9")},
        VectorCase{"EmptyWide", Variant(u""), Bytes().Int(8).Int(0), Variant(u"")},
        VectorCase{"True", Variant(true), Bytes().Int(11).Str("True"), Variant(true)},
        VectorCase{"False", Variant(false), Bytes().Int(11).Str("False"), Variant(false)},
        VectorCase{"ShortInt", Variant(int8_t{-128}), Bytes().Int(16).Str("-128"), Variant(int8_t{-128})},
        VectorCase{"Byte", Variant(uint8_t{255}), Bytes().Int(17).Str("255"), Variant(uint8_t{255})},
        VectorCase{"Word", Variant(uint16_t{65535}), Bytes().Int(18).Str("65535"), Variant(uint16_t{65535})},
        VectorCase{"LongWord", Variant(uint32_t{4000000000u}), Bytes().Int(19).Str("4000000000"),
                   Variant(uint32_t{4000000000u})},
        VectorCase{"Int64", Variant(int64_t{-9000000000}), Bytes().Int(20).Str("-9000000000"),
                   Variant(int64_t{-9000000000})},
        VectorCase{"String", Variant("a\0b"), Bytes().Int(256).Str("a"), Variant("a")},
        VectorCase{"EmptyString", Variant(""), Bytes().Int(256).Int(0), Variant("")},
        VectorCase{"ByteArray", Bytes012(), Bytes().Int(0x2011).Int(1).Int(0).Int(2).Raw("\xAA").Byte(0).Raw("\xFF"),
                   Bytes012()},
        VectorCase{"EmptyByteArray", Variant::ByteArray({}), Bytes().Int(0x2011).Int(1).Int(0).Int(-1),
                   Variant::ByteArray({})},
        VectorCase{"VariantArray", MixedArray(),
                   Bytes().Int(0x200C).Int(1).Int(1).Int(2).Int(3).Str("5").Int(256).Str("x"), MixedArray()},
        VectorCase{"TypedArrayReadsAsVariants",
                   [] {
                     Variant a = Variant::ArrayCreate(0, 0, varInteger);
                     a.PutElement(0, Variant(7));
                     return a;
                   }(),
                   Bytes().Int(0x2003).Int(1).Int(0).Int(0).Int(3).Str("7"),
                   [] {
                     // Elements carry their own kind code even in an integer array, and the reader
                     // puts them into an array of variants.
                     Variant a = Variant::ArrayCreate(0, 0, varVariant);
                     a.PutElement(0, Variant(7));
                     return a;
                   }()}),
    [](const ::testing::TestParamInfo<VectorCase>& info) { return std::string(info.param.name); });

TEST(BinaryFormatter, RawFloatsAreEightLittleEndianBytes) {
  // 1.0 is 0x3FF0000000000000, so its two non-zero bytes come last. The explicit length 8 is
  // needed because the literal begins with zero bytes.
  EXPECT_EQ(Encode(Variant(1.0), true), Bytes().Int(5).Raw(std::string("\0\0\0\0\0\0\xF0\x3F", 8)).Data());
  TMemoryStream s(Encode(Variant::FromDateTime(-1.25), true));
  RawFormatter f;
  f.SetRaw(true);
  f.SetStream(&s);
  EXPECT_EQ(f.ReadVariant("V"), Variant::FromDateTime(-1.25));
}

TEST(BinaryFormatter, FixedFloatsAcceptEitherSeparator) {
  // A comma is accepted as the decimal separator although the writer uses a point. A second
  // separator and an empty text are conversion errors; the empty text does not read as 0.
  EXPECT_EQ(Decode(Bytes().Int(5).Str("1,5").Data()), Variant(1.5));
  EXPECT_EQ(Decode(Bytes().Int(5).Str("2.25").Data()), Variant(2.25));
  EXPECT_THROW(Decode(Bytes().Int(5).Str("1.5.2").Data()), EConvertError);
  EXPECT_THROW(Decode(Bytes().Int(5).Str("").Data()), EConvertError);
}

TEST(BinaryFormatter, DoublesSurviveTheTextForm) {
  // Values that expose a short text form: 0.1 + 0.2 needs 17 significant digits (15 would give
  // 0.3), -5e-324 is the denormal nearest to zero, and the last value lies above 2 to the power
  // 53.
  for (double x : {0.1 + 0.2, 1.0 / 3.0, 1e300, -5e-324, 123456789012345678.0}) {
    EXPECT_EQ(Decode(Encode(Variant(x))).RawDouble(), x);
  }
}

TEST(BinaryFormatter, LocaleConversionUsesTheCapturedSettings) {
  TMemoryStream s;
  TTolvaCustomBinaryTransportStreamFormatter f;
  f.StringConversion = mwscLocale;
  f.FormatSettings.DecimalSeparator = ',';
  f.FormatSettings.DateSeparator = '.';
  // The slash stands for DateSeparator, so with '.' the date is written as 29.02.2004.
  f.FormatSettings.ShortDateFormat = "dd/mm/yyyy";
  f.SetStream(&s);
  f.WriteFloat("F", 2.5);
  // The milliseconds are 0 because the locale text ends at the seconds; other values would not
  // survive the comparison below.
  f.WriteDateTime("D", EncodeDateTime({2004, 2, 29, 13, 5, 9, 0}));
  EXPECT_EQ(s.Bytes(), Bytes().Str("2,5").Str("29.02.2004 13:05:09").Data());
  s.SetPosition(0);
  EXPECT_EQ(f.ReadFloat("F"), 2.5);
  EXPECT_EQ(f.ReadDateTime("D"), EncodeDateTime({2004, 2, 29, 13, 5, 9, 0}));
}

struct BadInputCase {
  const char* name;
  Bytes wire;
  TTolvaFormatterLimits limits;
  int code;  // 0: a cast or convert error of the platform
  const char* message;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class BadValueInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadValueInput, IsRefusedWithItsError) {
  const BadInputCase& c = GetParam();
  try {
    Decode(c.wire.Data(), c.limits);
    // Reached when bad input was decoded without an error; FAIL also leaves the test at once.
    FAIL() << "accepted";
  } catch (const ETolvaException& e) {
    // Also fails a case with code 0 that raised a Tolva error where a platform error was expected.
    EXPECT_EQ(e.Code(), c.code) << e.what();
    EXPECT_STREQ(e.what(), c.message);
  } catch (const Exception& e) {
    EXPECT_EQ(c.code, 0) << e.what();
    // The message is compared only when a platform error was expected, so a wrong kind of error is
    // reported once and not twice.
    if (c.code == 0) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// The four arguments have the same type, so the compiler cannot catch a swap: string, stream,
// array, then binary array.
TTolvaFormatterLimits Limits(int64_t string, int64_t stream, int64_t array, int64_t binary) {
  TTolvaFormatterLimits l;
  l.MaxStringSize = string;
  l.MaxStreamSize = stream;
  l.MaxArraySize = array;
  l.MaxBinaryArraySize = binary;
  return l;
}

Bytes Nested(int depth) {
  Bytes b;
  // One level is 16 bytes: array kind, one dimension, and bounds 0 to 0 for a single element,
  // which is the next level. The final 0 is an empty variant. The input is well formed at any
  // depth, so a refusal comes from the nesting check and not from missing data.
  for (int i = 0; i < depth; ++i) b.Int(0x200C).Int(1).Int(0).Int(0);
  return b.Int(0);
}

constexpr const char* kTruncated = "Transport stream is truncated.";
// The cases separate checks that could hide each other. ArrayOverLimit supplies its four elements
// in full, so the limit of 2 refuses it and not truncation. Byte bounds 0 to -2 are refused,
// although 0 to -1 is a valid empty array. Bounds from INT32_MIN to INT32_MAX declare 4294967296
// elements, a count that would wrap to 0 in 32 bits; the expected error is truncation.
// HugeStringLength declares 0x7FFFFFFF bytes and sends none, which must end in an error as well.
INSTANTIATE_TEST_SUITE_P(
    Table, BadValueInput,
    ::testing::Values(
        BadInputCase{"NoKindCode", Bytes().Byte(3), {}, 0x4001014, kTruncated},
        BadInputCase{"StringLongerThanData", Bytes().Int(256).Int(5).Raw("abc"), {}, 0x4001014, kTruncated},
        BadInputCase{"HugeStringLength", Bytes().Int(256).Int(0x7FFFFFFF), {}, 0x4001014, kTruncated},
        BadInputCase{"NegativeStringLength", Bytes().Int(256).Int(-1), {}, 0x4001010, "String size out of bounds."},
        BadInputCase{"StringOverLimit", Bytes().Int(256).Str("abcd"), Limits(3, 0, 0, 0), 0x4001010,
                     "String size out of bounds."},
        BadInputCase{"TwoDimensions", Bytes().Int(0x200C).Int(2).Int(0).Int(0), {}, 0x4023001,
                     "ReadVariantArray only supports one dimension."},
        BadInputCase{"ByteArrayTwoDimensions", Bytes().Int(0x2011).Int(0), {}, 0x4023001,
                     "ReadVariantByteArray only supports one dimension."},
        BadInputCase{"InvertedBounds", Bytes().Int(0x200C).Int(1).Int(5).Int(3), {}, 0x4023002,
                     "Array size out of bounds."},
        BadInputCase{"ArrayOverLimit", Bytes().Int(0x200C).Int(1).Int(0).Int(3).Int(0).Int(0).Int(0).Int(0),
                     Limits(0, 0, 2, 0), 0x4023002, "Array size out of bounds."},
        BadInputCase{"ByteArrayOverLimit", Bytes().Int(0x2011).Int(1).Int(0).Int(3).Raw("abcd"),
                     Limits(0, 0, 0, 3), 0x4023002, "Binary array size out of bounds."},
        BadInputCase{"InvertedByteBounds", Bytes().Int(0x2011).Int(1).Int(0).Int(-2), {}, 0x4023002,
                     "Binary array size out of bounds."},
        BadInputCase{"WideBoundsWithFewBytes", Bytes().Int(0x200C).Int(1).Int(INT32_MIN).Int(INT32_MAX), {},
                     0x4001014, kTruncated},
        BadInputCase{"ByteArrayBeyondData", Bytes().Int(0x2011).Int(1).Int(0).Int(1000).Raw("ab"), {}, 0x4001014,
                     kTruncated},
        BadInputCase{"TooDeeplyNested", Nested(40), {}, 0x4023002, "Array nesting too deep."},
        BadInputCase{"UnregisteredObject", Bytes().Int(1440).Str("TNoSuchClass"), {}, 0x4001012,
                     "Object class TNoSuchClass not registered."},
        BadInputCase{"DateTimeWrongLength", Bytes().Int(7).Str("2004"), {}, 0xE00004,
                     "Invalid DateTime string length. Should be 17 chars. 2004"},
        BadInputCase{"DateTimeNoSuchDay", Bytes().Int(7).Str("20040230000000000"), {}, 0,
                     "Invalid argument to date encode"},
        BadInputCase{"DateTimeNotDigits", Bytes().Int(7).Str("2004-2-29 0000000"), {}, 0,
                     "'-2' is not a valid integer value"},
        BadInputCase{"IntegerText", Bytes().Int(3).Str("five"), {}, 0,
                     "Could not convert variant of type (String) into type (Integer)"},
        BadInputCase{"IntegerOverflow", Bytes().Int(17).Str("256"), {}, 0,
                     "Could not convert variant of type (String) into type (Byte)"},
        BadInputCase{"UnknownKind", Bytes().Int(9).Str("x"), {}, 0,
                     "Could not convert variant of type (String) into type ($0009)"},
        BadInputCase{"KindAboveSixteenBits", Bytes().Int(0x10003).Str("1"), {}, 0,
                     "Could not convert variant of type (String) into type (65539)"}),
    [](const ::testing::TestParamInfo<BadInputCase>& info) { return std::string(info.param.name); });

TEST(BinaryFormatter, StreamsAreLengthPrefixedAndChecked) {
  TMemoryStream s;
  TTolvaCustomBinaryTransportStreamFormatter f;
  f.SetStream(&s);
  TMemoryStream source(std::vector<uint8_t>{1, 2, 3, 4});
  // Starts at the second byte to show that WriteStream copies from the current position: with a
  // count of 2 it takes bytes 2 and 3 and leaves out 4.
  source.SetPosition(1);
  f.WriteStream("S", source, 2);
  EXPECT_EQ(s.Bytes(), Bytes().Int(2).Byte(2).Byte(3).Data());
  s.SetPosition(0);
  TMemoryStream dest;
  // The result is the number of bytes in the attached stream, without its length prefix.
  EXPECT_EQ(f.ReadStream("S", dest), 2);
  EXPECT_EQ(dest.Bytes(), (std::vector<uint8_t>{2, 3}));

  s.SetPosition(0);
  // The same two bytes are read again, now with a limit of 1, so the size alone causes the error.
  f.Limits.MaxStreamSize = 1;
  try {
    f.ReadStream("S", dest);
    FAIL();
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), 0x4023003);
    EXPECT_STREQ(e.what(), "Stream size out of bounds.");
  }
}

TEST(BinaryFormatter, LimitsComeFromParameters) {
  TStringList params;
  params.Add("MAXSTRINGSIZE=10");
  params.Add("MAXSTREAMSIZE=20");
  // A text that is not a number and a negative number must both end as 0, not as an exception or a
  // negative limit.
  params.Add("MAXARRAYSIZE=x");
  params.Add("MAXBINARYARRAYSIZE=-4");
  TTolvaCustomBinaryTransportStreamFormatter f;
  f.ApplyLimits(params);
  EXPECT_EQ(f.Limits.MaxStringSize, 10);
  EXPECT_EQ(f.Limits.MaxStreamSize, 20);
  EXPECT_EQ(f.Limits.MaxArraySize, 0);
  EXPECT_EQ(f.Limits.MaxBinaryArraySize, 0);
}

TEST(BinaryFormatter, BooleanIsTrueOnlyForOne) {
  // Three bytes for four reads: 2 must read as False although it is not zero, and the fourth read
  // must raise an error at the end of the data instead of returning False.
  TMemoryStream s(std::vector<uint8_t>{1, 2, 0});
  TTolvaCustomBinaryTransportStreamFormatter f;
  f.SetStream(&s);
  EXPECT_TRUE(f.ReadBoolean("B"));
  EXPECT_FALSE(f.ReadBoolean("B"));
  EXPECT_FALSE(f.ReadBoolean("B"));
  EXPECT_THROW(f.ReadBoolean("B"), ETolvaTransportException);
}

// ---- objects ----

class TTestPoint : public TObject, public ITolvaObject {
 public:
  // Records the call, so the test can show that the loader initializes an object it creates.
  void Initialize() override { initialized = true; }
  void SaveToFormatter(TTolvaCustomTransportStreamFormatter& f) override {
    f.WriteInteger("X", x);
    f.WriteVariant("TAG", tag);
  }
  void LoadFromFormatter(TTolvaCustomTransportStreamFormatter& f) override {
    // Must read in the order SaveToFormatter writes. The names are not on the wire, so a swap
    // would take the bytes of one field for the other.
    x = f.ReadInteger("X");
    tag = f.ReadVariant("TAG");
  }
  int x = 0;
  Variant tag;
  bool initialized = false;
};

// Lacks ITolvaObject on purpose; the tests use it for the refusals when writing and when loading.
class TPlainObject : public TObject {};

class ObjectVariants : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's address serves as the module tag, which lets TearDown remove whatever a test
    // registered under it.
    TTolvaRegisteredStreamableObjectList::Instance().Register(
        "TTestPoint", [] { return std::make_unique<TTestPoint>(); }, this);
  }
  void TearDown() override { TTolvaRegisteredStreamableObjectList::Instance().UnregisterModule(this); }
};

TEST_F(ObjectVariants, RegisteredObjectsTravelAndComeBack) {
  auto point = std::make_unique<TTestPoint>();
  point->x = 7;
  point->tag = Variant(u"t");
  const std::vector<uint8_t> wire = Encode(VarFromObject(std::move(point)));
  // The class name stands both before and after the fields. TAG keeps its own kind code 8 because
  // it is written as a variant, while X is a bare integer.
  EXPECT_EQ(wire, Bytes().Int(1440).Str("TTestPoint").Int(7).Int(8).Str("t").Str("TTestPoint").Data());

  const Variant back = Decode(wire);
  ASSERT_TRUE(VarIsObject(back));
  auto* read = dynamic_cast<TTestPoint*>(VarToObject(back));
  // Asserted rather than expected, since the lines below dereference the pointer.
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->initialized);
  EXPECT_EQ(read->x, 7);
  EXPECT_EQ(read->tag, Variant(u"t"));
  EXPECT_EQ(back.AsString(), "TTestPoint");
}

TEST_F(ObjectVariants, LookupIgnoresCaseAndUnregisteringTheModuleForgets) {
  EXPECT_TRUE(TTolvaRegisteredStreamableObjectList::Instance().Find("ttestpoint"));
  // TearDown does the same again, which simply finds no entries left.
  TTolvaRegisteredStreamableObjectList::Instance().UnregisterModule(this);
  EXPECT_FALSE(TTolvaRegisteredStreamableObjectList::Instance().Find("TTestPoint"));
}

TEST_F(ObjectVariants, ObjectsWithoutTheInterfaceAreNotWritten) {
  TPlainObject plain;
  try {
    // Passing false leaves ownership here: plain lives on the stack and must not be deleted by the
    // variant.
    Encode(VarFromObject(&plain, false));
    FAIL();
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), 0x4001013);
    EXPECT_STREQ(e.what(), "Object to stream must implement ITolvaObject interface.");
  }
}

TEST_F(ObjectVariants, RegisteredClassWithoutTheInterfaceIsNotLoaded) {
  // Uses the fixture's tag, so TearDown removes this entry too. Being registered is not enough:
  // the object made by the factory must also have the interface.
  TTolvaRegisteredStreamableObjectList::Instance().Register(
      "TPlainObject", [] { return std::make_unique<TPlainObject>(); }, this);
  try {
    Decode(Bytes().Int(1440).Str("TPlainObject").Str("TPlainObject").Data());
    FAIL();
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), 0xE00006);
    EXPECT_STREQ(e.what(), "Object to load must implement ITolvaObject interface.");
  }
}

class Counted : public TObject {
 public:
  // Keeps a reference to the counter, so the counter must outlive the objects that count in it.
  explicit Counted(int& live) : live_(live) { ++live_; }
  ~Counted() override { --live_; }

 private:
  int& live_;
};

TEST(ObjectVariant, OwnedObjectIsFreedWithItsLastCopyOnly) {
  int live = 0;
  {
    Variant a = VarFromObject(new Counted(live), true);
    EXPECT_TRUE(VarOwnsObject(a));
    Variant b = a;
    EXPECT_EQ(VarToObject(a), VarToObject(b));
    a.Clear();
    // b still shares the object, so clearing a must not free it. It goes when b leaves the block,
    // and live drops to 0.
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);
  Counted kept(live);
  {
    Variant ref = VarFromObject(&kept, false);
    Variant copy = ref;
    EXPECT_FALSE(VarOwnsObject(copy));
  }
  // kept raised live to 1 and both unowned variants are gone. A variant that deleted it anyway
  // would bring the count to 0.
  EXPECT_EQ(live, 1);
}

TEST(ObjectVariant, ConvertsOnlyToItsClassName) {
  TPlainObject plain;
  const Variant v = VarFromObject(&plain, false);
  EXPECT_EQ(v.AsString(), "TPlainObject");
  EXPECT_EQ(v.AsWideString(), u"TPlainObject");
  EXPECT_THROW(v.AsInteger(), EVariantTypeCastError);
  EXPECT_THROW(v.AsBoolean(), EVariantTypeCastError);
  try {
    // A variant of another kind must raise an error here rather than give a null pointer.
    VarToObject(Variant(1));
    FAIL();
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), 0xE00006);
    EXPECT_STREQ(e.what(), "Variant is not an object.");
  }
}

}  // namespace
}  // namespace halvo

/*
 * Checks Variant conversion, copying, arrays, custom kinds and comparison. Two tables drive the
 * conversion and comparison rules, each row naming its inputs and the expected result, and the
 * remaining tests cover behavior that needs several steps. Conversion failures are split into
 * values out of range and values with no meaning in the target kind. The custom kind counts live
 * payloads in a static counter, which the test using it resets first and corrects by hand where a
 * payload enters without a copy.
 */
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/number_text.h"

namespace halvo {

// Kept outside the unnamed namespace because argument-dependent lookup for a Variant searches
// halvo itself, so GoogleTest would not find it inside.
void PrintTo(const Variant& v, std::ostream* os) {
  *os << VarTypeAsText(v.Type());
  // Converting Null to text raises a cast error, so a failure message for such a value must stop
  // at the type name.
  if (v.IsArray() || v.IsCustom() || v.IsNull() || v.IsEmpty()) return;
  *os << "(" << v.AsString() << ")";
}

namespace {

// An overflow means the source was a number but did not fit, as with 256 into a byte. A cast error
// means there is no conversion at all, as with "abc" into an integer.
enum class Outcome { kOk, kCastError, kOverflow };

struct ConversionCase {
  const char* name;
  Variant source;
  // May combine varArray with an element kind to ask for a whole array.
  TVarType target;
  Outcome outcome;
  // Read only when the outcome is kOk. Failing rows pass an Empty variant.
  Variant expected;
};

// Joins the parts with the decimal separator in effect, so the rows do not depend on the machine's
// settings. With a point, Sep("4", "6") gives "4.6".
std::string Sep(const char* whole, const char* fraction) {
  return std::string(whole) + DefaultFormatSettings().DecimalSeparator + fraction;
}

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class VariantConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(VariantConversion, ConvertsOrFails) {
  const ConversionCase& c = GetParam();
  switch (c.outcome) {
    case Outcome::kOk: {
      const Variant result = c.source.AsType(c.target);
      EXPECT_EQ(result, c.expected);
      break;
    }
    case Outcome::kCastError:
      // Spelled out instead of using EXPECT_THROW so that an overflow fails the case. Its handler
      // stands first, which keeps the two apart even if the overflow class derives from the cast
      // error.
      try {
        c.source.AsType(c.target);
        ADD_FAILURE() << "no error";
      } catch (const EVariantOverflowError&) {
        ADD_FAILURE() << "overflow instead of a cast error";
      } catch (const EVariantTypeCastError&) {
      }
      break;
    case Outcome::kOverflow:
      EXPECT_THROW(c.source.AsType(c.target), EVariantOverflowError);
      break;
  }
}

// Units are ten-thousandths, so 125000 stands for 12.5.
Variant Currency(int64_t units) { return Variant::FromCurrency(units); }

INSTANTIATE_TEST_SUITE_P(
    Table, VariantConversion,
    ::testing::Values(
        ConversionCase{"IntToString", Variant(5), varString, Outcome::kOk, Variant("5")},
        ConversionCase{"NegativeInt64ToString", Variant(int64_t{-9223372036854775807LL - 1}), varString,
                       Outcome::kOk, Variant("-9223372036854775808")},
        ConversionCase{"IntToWide", Variant(-12), varOleStr, Outcome::kOk, Variant(u"-12")},
        ConversionCase{"IntFitsByte", Variant(255), varByte, Outcome::kOk, Variant(uint8_t{255})},
        ConversionCase{"IntOverByte", Variant(256), varByte, Outcome::kOverflow, Variant()},
        ConversionCase{"NegativeToLongWord", Variant(-1), varLongWord, Outcome::kOverflow, Variant()},
        ConversionCase{"Int64FitsLongWord", Variant(int64_t{4294967295}), varLongWord, Outcome::kOk,
                       Variant(uint32_t{4294967295u})},
        ConversionCase{"Int64OverLongWord", Variant(int64_t{4294967296}), varLongWord,
                       Outcome::kOverflow, Variant()},
        ConversionCase{"Int64OverInteger", Variant(int64_t{2147483648}), varInteger, Outcome::kOverflow,
                       Variant()},
        ConversionCase{"SmallintUnderShortInt", Variant(int16_t{-129}), varShortInt, Outcome::kOverflow,
                       Variant()},
        ConversionCase{"HalfRoundsToEven", Variant(2.5), varInteger, Outcome::kOk, Variant(2)},
        ConversionCase{"OtherHalfRoundsToEven", Variant(3.5), varInteger, Outcome::kOk, Variant(4)},
        ConversionCase{"NegativeHalf", Variant(-2.5), varSmallint, Outcome::kOk, Variant(int16_t{-2})},
        ConversionCase{"HugeDoubleToInt64", Variant(1e19), varInt64, Outcome::kOverflow, Variant()},
        ConversionCase{"NanToInteger", Variant(std::nan("")), varInteger, Outcome::kOverflow, Variant()},
        ConversionCase{"DoubleOverSingle", Variant(1e39), varSingle, Outcome::kOverflow, Variant()},
        ConversionCase{"DoubleToSingle", Variant(0.5), varSingle, Outcome::kOk, Variant(0.5f)},
        ConversionCase{"TextToInteger", Variant("42"), varInteger, Outcome::kOk, Variant(42)},
        ConversionCase{"TextWithBlanks", Variant(" -7 "), varInteger, Outcome::kOk, Variant(-7)},
        ConversionCase{"HexTextToInteger", Variant("$FF"), varInteger, Outcome::kOk, Variant(255)},
        ConversionCase{"RealTextRounds", Variant(Sep("4", "6")), varInteger, Outcome::kOk, Variant(5)},
        ConversionCase{"WordText", Variant("abc"), varInteger, Outcome::kCastError, Variant()},
        ConversionCase{"EmptyText", Variant(""), varInteger, Outcome::kCastError, Variant()},
        ConversionCase{"TextTooBigForByte", Variant("300"), varByte, Outcome::kOverflow, Variant()},
        ConversionCase{"TextToDouble", Variant(Sep("1", "25")), varDouble, Outcome::kOk, Variant(1.25)},
        ConversionCase{"WideTextToDouble", Variant(u"1E3"), varDouble, Outcome::kOk, Variant(1000.0)},
        ConversionCase{"TrueText", Variant("true"), varBoolean, Outcome::kOk, Variant(true)},
        ConversionCase{"FalseText", Variant("FALSE"), varBoolean, Outcome::kOk, Variant(false)},
        ConversionCase{"NumberTextToBoolean", Variant("0"), varBoolean, Outcome::kOk, Variant(false)},
        ConversionCase{"WordToBoolean", Variant("yes"), varBoolean, Outcome::kCastError, Variant()},
        ConversionCase{"TrueToInteger", Variant(true), varInteger, Outcome::kOk, Variant(-1)},
        ConversionCase{"TrueToByte", Variant(true), varByte, Outcome::kOverflow, Variant()},
        ConversionCase{"TrueToText", Variant(true), varString, Outcome::kOk, Variant("True")},
        ConversionCase{"FalseToWide", Variant(false), varOleStr, Outcome::kOk, Variant(u"False")},
        ConversionCase{"IntToBoolean", Variant(7), varBoolean, Outcome::kOk, Variant(true)},
        ConversionCase{"CurrencyToDouble", Currency(125000), varDouble, Outcome::kOk, Variant(12.5)},
        ConversionCase{"CurrencyToText", Currency(-125000), varString, Outcome::kOk,
                       Variant(Sep("-12", "5"))},
        ConversionCase{"CurrencyHalfToEven", Currency(125000), varInteger, Outcome::kOk, Variant(12)},
        ConversionCase{"CurrencyHalfUp", Currency(135000), varInteger, Outcome::kOk, Variant(14)},
        ConversionCase{"DoubleToCurrencyRounds", Variant(1.23456), varCurrency, Outcome::kOk,
                       Currency(12346)},
        ConversionCase{"DoubleOverCurrency", Variant(1e300), varCurrency, Outcome::kOverflow, Variant()},
        ConversionCase{"IntToCurrency", Variant(3), varCurrency, Outcome::kOk, Currency(30000)},
        ConversionCase{"Int64OverCurrency", Variant(int64_t{1} << 62), varCurrency, Outcome::kOverflow,
                       Variant()},
        ConversionCase{"TextToCurrencyExact", Variant(Sep("12", "34567")), varCurrency, Outcome::kOk,
                       Currency(123457)},
        ConversionCase{"NullToInteger", Variant::Null(), varInteger, Outcome::kCastError, Variant()},
        ConversionCase{"NullToText", Variant::Null(), varString, Outcome::kCastError, Variant()},
        ConversionCase{"NullToVariant", Variant::Null(), varVariant, Outcome::kOk, Variant::Null()},
        ConversionCase{"EmptyToInteger", Variant(), varInteger, Outcome::kOk, Variant(0)},
        ConversionCase{"EmptyToText", Variant(), varString, Outcome::kOk, Variant("")},
        ConversionCase{"EmptyToBoolean", Variant(), varBoolean, Outcome::kOk, Variant(false)},
        ConversionCase{"WideToAnsi", Variant(u"\u00e9\u20ac"), varString, Outcome::kOk,
                       Variant("\xE9\x80")},
        ConversionCase{"UnmappableWide", Variant(u"\u4e00"), varString, Outcome::kOk, Variant("?")},
        ConversionCase{"AnsiToWide", Variant("\x80\x81"), varOleStr, Outcome::kOk,
                       Variant(u"\u20ac\u0081")},
        ConversionCase{"DateToDouble", Variant::FromDateTime(-1.25), varDouble, Outcome::kOk,
                       Variant(-1.25)},
        ConversionCase{"DateTextToDate", Variant(DateToStr(EncodeDate(2004, 2, 29))), varDate,
                       Outcome::kOk, Variant::FromDateTime(EncodeDate(2004, 2, 29))},
        ConversionCase{"UndecodableDateToText", Variant::FromDateTime(1e10), varString,
                       Outcome::kCastError, Variant()},
        ConversionCase{"ArrayToInteger", Variant::ArrayCreate(0, 1, varVariant), varInteger,
                       Outcome::kCastError, Variant()},
        ConversionCase{"IntegerToArray", Variant(1), varArray | varVariant, Outcome::kCastError,
                       Variant()},
        ConversionCase{"ByteArrayToVariantArray", Variant::ByteArray({1, 2}), varArray | varVariant,
                       Outcome::kOk,
                       [] {
                         // Built in a lambda called on the spot, since the elements must be stored
                         // one by one. They are expected to remain bytes inside the Variant array.
                         Variant a = Variant::ArrayCreate(0, 1, varVariant);
                         a.PutElement(0, Variant(uint8_t{1}));
                         a.PutElement(1, Variant(uint8_t{2}));
                         return a;
                       }()},
        ConversionCase{"VariantArrayWithBigValueToBytes",
                       [] {
                         Variant a = Variant::ArrayCreate(0, 0, varVariant);
                         // 1000 is a valid element here but does not fit a byte, so this single
                         // element makes the whole array conversion fail.
                         a.PutElement(0, Variant(1000));
                         return a;
                       }(),
                       varArray | varByte, Outcome::kOverflow, Variant()},
        ConversionCase{"UnknownKind", Variant(1), TVarType{0x0FFE}, Outcome::kCastError, Variant()}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

TEST(Variant, TextOverInt64FallsBackToRealAndOverflows) {
  // The text is 2^63, one more than int64_t can hold. It is still a well-formed number, hence an
  // overflow and not a cast error.
  EXPECT_THROW(Variant("9223372036854775808").AsType(varInt64), EVariantOverflowError);
}

TEST(Variant, CastErrorNamesBothKinds) {
  try {
    // Caught by hand because the message is checked as well as the type. FAIL reports the missing
    // exception and leaves the test.
    Variant::Null().AsInteger();
    FAIL();
  } catch (const EVariantTypeCastError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (Null) into type (Integer)");
  }
  try {
    Variant::ByteArray({1}).AsType(varOleStr);
    FAIL();
  } catch (const EVariantTypeCastError& e) {
    // An array is named by "Array" followed by its element kind.
    EXPECT_STREQ(e.what(), "Could not convert variant of type (Array Byte) into type (OleStr)");
  }
}

TEST(Variant, DoubleTextReadsBackExactly) {
  // The values stress the digit count and the range. 0.1 + 0.2 differs from 0.3 only in its last
  // bits, 5e-324 is the smallest positive double, and 1.7976931348623157e308 is the largest finite
  // one.
  for (double x : {0.1 + 0.2, 1.0 / 3.0, -123456.789e-300, 5e-324, 1.7976931348623157e308, 2.5}) {
    const Variant text = Variant(x).AsType(varString);
    // Exact equality is intended: the text must carry enough digits to restore the same double.
    EXPECT_EQ(text.AsType(varDouble).RawDouble(), x) << text.RawString();
  }
  EXPECT_EQ(Variant(1.5).AsString(), Sep("1", "5"));
}

TEST(Variant, ScalarsNeedNoHeapAndStayCompact) {
  // An upper bound, so a new member that pushes Variant past 40 bytes fails here.
  EXPECT_LE(sizeof(Variant), 40u);
  Variant a(int64_t{7});
  Variant b = a;
  EXPECT_EQ(b.AsInt64(), 7);
}

TEST(Variant, ArrayCopiesAreIndependent) {
  Variant a = Variant::ArrayCreate(1, 3, varVariant);
  a.PutElement(1, Variant("x"));
  Variant b = a;
  // Writes through the copy must not reach the original. Shared element storage would change a's
  // first element too.
  b.PutElement(1, Variant(2));
  b.PutElement(3, Variant(3.0));
  EXPECT_EQ(a.GetElement(1), Variant("x"));
  // Element 3 was set in b only. In a it still has its initial state, which is Empty for an array
  // of variants.
  EXPECT_TRUE(a.GetElement(3).IsEmpty());
  EXPECT_EQ(b.GetElement(1), Variant(2));

  Variant bytes = Variant::ByteArray({1, 2, 3});
  Variant copy = bytes;
  // Writes straight into the buffer without PutElement, so it also shows that raw access works on
  // the copy's own bytes.
  copy.MutableBytes()[0] = 9;
  EXPECT_EQ(bytes.Bytes()[0], 1);
  EXPECT_EQ(copy.Bytes()[0], 9);
}

TEST(Variant, ArrayIndexAndElementChecks) {
  // Both bounds are inclusive, so -1 to 1 makes three elements and index -1 is byte 0 of the
  // buffer.
  Variant a = Variant::ArrayCreate(-1, 1, varByte);
  EXPECT_EQ(a.ArrayLowBound(), -1);
  EXPECT_EQ(a.ArrayHighBound(), 1);
  EXPECT_EQ(a.Bytes().size(), 3u);
  EXPECT_THROW(a.GetElement(2), EVariantBadIndexError);
  EXPECT_THROW(a.GetElement(-2), EVariantBadIndexError);
  a.PutElement(-1, Variant(200));
  // PutElement converts to the element kind first. 256 does not fit a byte, and the failed store
  // leaves the element at 0, as the check of the whole buffer shows.
  EXPECT_THROW(a.PutElement(0, Variant(256)), EVariantOverflowError);
  EXPECT_EQ(a.Bytes(), (std::vector<uint8_t>{200, 0, 0}));

  Variant ints = Variant::ArrayCreate(0, 1, varInteger);
  EXPECT_EQ(ints.GetElement(0), Variant(0));
  // The text is converted when stored, so reading the element gives the Integer 12 and not a
  // string.
  ints.PutElement(1, Variant("12"));
  EXPECT_EQ(ints.GetElement(1), Variant(12));

  // A high bound one below the low bound gives an empty array. One step lower, 5 to 3, is refused.
  EXPECT_EQ(Variant::ArrayCreate(5, 4, varVariant).ArrayHighBound(), 4);
  EXPECT_THROW(Variant::ArrayCreate(5, 3, varVariant), EVariantArrayCreateError);
  // Null is a state and not an element kind an array can be created with.
  EXPECT_THROW(Variant::ArrayCreate(0, 1, varNull), EVariantArrayCreateError);
  // Indexing a scalar is an invalid operation, not a bad index, even for index 0.
  EXPECT_THROW(Variant(1).GetElement(0), EVariantInvalidOpError);
}

TEST(Variant, AssignmentAndMoveKeepValues) {
  // Long enough to need storage outside the string object, so a copy that shared it would show up
  // once the source is overwritten.
  Variant a("a long text that does not fit into the small string buffer");
  Variant b(3);
  b = a;
  a = Variant(1.5);
  EXPECT_EQ(b.RawString(), "a long text that does not fit into the small string buffer");
  Variant c(std::move(b));
  // Moving leaves the source Empty, not merely unspecified, and it can still be queried.
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(c.Type(), varString);
  // Self-assignment must not clear the payload before copying from it.
  c = c;
  EXPECT_EQ(c.Type(), varString);
  // Replaces a narrow string with a wide one, so the old payload has to be destroyed and one of
  // another type built in its place.
  c = Variant(u"w");
  EXPECT_EQ(c.RawWideString(), u"w");
}

// A custom kind that counts its live payloads, to show copies and clears reach the type.
class CountingType : public TCustomVariantType {
 public:
  CountingType() : TCustomVariantType("Counting") {}
  // Runs once for every new payload made from an existing one, which makes it the place to count
  // up.
  void Copy(TCustomVarData& dest, const TCustomVarData& source) const override {
    dest = source;
    ++live;
  }
  void Clear(TCustomVarData&) const override { --live; }
  // Both text kinds start from the same narrow text and let AsType widen it if needed. Other
  // targets go to the base class, which the test expects to raise a cast error.
  Variant CastTo(const Variant& source, TVarType target) const override {
    if (target == varString || target == varOleStr) return Variant("counted").AsType(target);
    return TCustomVariantType::CastTo(source, target);
  }
  int Compare(const Variant& a, const Variant& b) const override {
    // Only the sign matters to the caller. The narrowing to int suits the tiny values used here.
    return static_cast<int>(a.CustomData().Value - b.CustomData().Value);
  }
  // Shared by all payloads of this kind, because Copy and Clear are const and cannot count in a
  // plain member.
  static inline int live = 0;
};

const TCustomVariantType& Counting() {
  // The static initializer runs once, so the type is registered a single time however often this
  // is called.
  static const TCustomVariantType* type = [] {
    auto owned = std::make_unique<CountingType>();
    // Taken before the move, since owned is null afterwards. The pointer stays usable only while
    // the registry keeps the type alive.
    const TCustomVariantType* raw = owned.get();
    RegisterCustomVariantType(std::move(owned));
    return raw;
  }();
  return *type;
}

TEST(Variant, CustomKindCopiesClearsAndConverts) {
  const TCustomVariantType& type = Counting();
  EXPECT_GE(type.VarType(), kFirstCustomVarType);
  EXPECT_EQ(FindCustomVariantType(type.VarType()), &type);
  CountingType::live = 0;
  {
    Variant a(type, TCustomVarData{nullptr, 1});
    // The constructor adopts the payload without calling Copy, so it is counted by hand.
    ++CountingType::live;
    EXPECT_TRUE(a.IsCustom());
    Variant b = a;
    EXPECT_EQ(CountingType::live, 2);
    // A move hands the payload over: neither Copy nor Clear runs, and the count stays at 2.
    Variant c = std::move(b);
    EXPECT_EQ(CountingType::live, 2);
    EXPECT_EQ(c.AsString(), "counted");
    EXPECT_EQ(c.AsWideString(), u"counted");
    EXPECT_EQ(VarTypeAsText(c.Type()), "Counting");
    EXPECT_THROW(c.AsInteger(), EVariantTypeCastError);
    EXPECT_THROW(Variant(1).AsType(type.VarType()), EVariantTypeCastError);
    // The temporary was adopted uncounted, yet its destruction calls Clear, which takes the count
    // from 2 to 1.
    EXPECT_EQ(VarCompareValue(a, Variant(type, TCustomVarData{nullptr, 2})), TVariantRelationship::vrLessThan);
    ++CountingType::live;  // the temporary above was handed over
    // Overwriting a custom value with a plain one must clear the old payload. Only c's payload is
    // left.
    a = Variant(5);
    EXPECT_EQ(CountingType::live, 1);
  }
  // Leaving the block destroyed c. A value above 0 would be a missed Clear, and one below 0 a
  // double Clear.
  EXPECT_EQ(CountingType::live, 0);
}

struct CompareCase {
  const char* name;
  Variant a;
  Variant b;
  // vrNotEqual stands for pairs without an order, such as Null against a number.
  TVariantRelationship expected;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class VariantCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(VariantCompare, Orders) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(VarCompareValue(c.a, c.b), c.expected);
}

using R = TVariantRelationship;
// The two large integers are 2^53 + 1 and 2^53, which would be equal as doubles, so integers must
// be compared as integers. "10" against 9 is compared by number; as text, "1" would sort before
// "9". "x" is no number and still gets an order against 9. Empty equals 0 but sorts before the
// text "a". NaN has no order, and neither has an array against a scalar. Of two byte arrays with
// the same beginning, the shorter is less.
INSTANTIATE_TEST_SUITE_P(
    Table, VariantCompare,
    ::testing::Values(
        CompareCase{"IntAndDouble", Variant(2), Variant(2.0), R::vrEqual},
        CompareCase{"ByteAndInt64", Variant(uint8_t{200}), Variant(int64_t{-5}), R::vrGreaterThan},
        CompareCase{"BigInt64sExactly", Variant(int64_t{9007199254740993}),
                    Variant(int64_t{9007199254740992}), R::vrGreaterThan},
        CompareCase{"CurrencyAndInt", Variant::FromCurrency(15000), Variant(1), R::vrGreaterThan},
        CompareCase{"CurrencyAndDouble", Variant::FromCurrency(15000), Variant(1.5), R::vrEqual},
        CompareCase{"NullAndNull", Variant::Null(), Variant::Null(), R::vrEqual},
        CompareCase{"NullAndInt", Variant::Null(), Variant(0), R::vrNotEqual},
        CompareCase{"EmptyAndZero", Variant(), Variant(0), R::vrEqual},
        CompareCase{"EmptyAndText", Variant(), Variant("a"), R::vrLessThan},
        CompareCase{"Texts", Variant("abc"), Variant("abd"), R::vrLessThan},
        CompareCase{"TextsByByte", Variant("\xE9"), Variant("z"), R::vrGreaterThan},
        CompareCase{"AnsiAndWide", Variant("\x80"), Variant(u"\u20ac"), R::vrEqual},
        CompareCase{"NumericText", Variant("10"), Variant(9), R::vrGreaterThan},
        CompareCase{"NonNumericText", Variant("x"), Variant(9), R::vrGreaterThan},
        CompareCase{"Booleans", Variant(false), Variant(true), R::vrLessThan},
        CompareCase{"DateAndDouble", Variant::FromDateTime(2.0), Variant(1.5), R::vrGreaterThan},
        CompareCase{"NaN", Variant(std::nan("")), Variant(1.0), R::vrNotEqual},
        CompareCase{"ByteArrays", Variant::ByteArray({1, 2}), Variant::ByteArray({1, 2, 0}), R::vrLessThan},
        CompareCase{"ArrayAndScalar", Variant::ByteArray({1}), Variant(1), R::vrNotEqual}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvo

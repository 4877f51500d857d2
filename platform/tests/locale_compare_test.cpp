/*
 * Pins down two kinds of string comparison and the locale lookups behind one of them.
 * CompareByCodePoint orders text by number alone, while a collator obtained from TLocaleCollator
 * by id or name follows a language's rules, loosened by the flags it was made with. Further tests
 * map locale ids to names and back, refuse unknown ones, and check case mapping per locale.
 */
#include "platform/locale_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace halvo {

namespace {

constexpr uint32_t kEnglishUS = 0x0409;
constexpr uint32_t kGerman = 0x0407;
constexpr uint32_t kSwedish = 0x041D;
constexpr uint32_t kTurkish = 0x041F;

TEST(LocaleCompare, CodePointOrderIsNotCodeUnitOrder) {
  struct {
    std::u16string a, b;
    bool ignore_case;
    int expected;
  } cases[] = {
      {u"\uFF61", u"\U00010000", false, -1},  // in UTF-16 units the surrogate would come first
      {u"abc", u"abd", false, -1},
      {u"ab", u"abc", false, -1},
      {u"B", u"a", false, -1},
      {u"B", u"a", true, 1},
      {u"Stra\u00DFe", u"STRASSE", true, 0},  // full case folding
      {u"\u00E9", u"\u00C9", true, 0},
      {u"", u"", false, 0},
  };
  // Results are exactly -1, 0 or 1, so swapping the arguments must negate them. The pair B and a
  // shows both modes: 0x42 is below 0x61, giving -1, but with case ignored b follows a, giving 1.
  for (const auto& c : cases) {
    EXPECT_EQ(CompareByCodePoint(c.a, c.b, c.ignore_case), c.expected);
    EXPECT_EQ(CompareByCodePoint(c.b, c.a, c.ignore_case), -c.expected);
  }
}

TEST(LocaleCompare, EightBitCodePointOrderIsByUnsignedByte) {
  // 0xE9 is 233 as an unsigned byte and so follows z, which is 122; read as a signed char it would
  // be -23 and come first.
  EXPECT_EQ(CompareByCodePoint(std::string("\xE9"), std::string("z")), 1);
  EXPECT_EQ(CompareByCodePoint(std::string("abc"), std::string("ABC"), true), 0);
  EXPECT_EQ(CompareByCodePoint(std::string("\xE9"), std::string("\xC9"), true), 1);  // ASCII rules only
  EXPECT_EQ(CompareByCodePoint(std::string("a"), std::string("ab")), -1);
}

TEST(LocaleCompare, LocaleIdSelectsTheLanguagesOrder) {
  // German puts a-umlaut beside a, Swedish after z; by code point it would follow z in both.
  auto german = TLocaleCollator::ForId(kGerman);
  auto swedish = TLocaleCollator::ForId(kSwedish);
  EXPECT_EQ(german->Compare(u"\u00E4", u"b"), -1);
  EXPECT_EQ(swedish->Compare(u"\u00E4", u"z"), 1);
  // 8-bit text is Windows-1252: 0x80 is the euro sign, 0x8A S with caron, 0xE4 a-umlaut.
  EXPECT_EQ(german->Compare(std::string("\xE4"), std::string("b")), -1);
  // The prefix ab is equal, so the third character decides. The two lines below place the same
  // character between R and T, which its byte value 0x8A, above both letters, would not do.
  EXPECT_EQ(german->Compare(std::string("ab\x8A"), std::string("abR")), 1);
  EXPECT_EQ(german->Compare(std::string("\x8A"), std::string("T")), -1);  // S-caron sorts with S
  EXPECT_EQ(german->Compare(std::string("\x8A"), std::string("R")), 1);
  EXPECT_EQ(german->Compare(u"abc", u"abc"), 0);
  EXPECT_EQ(TLocaleCollator::ForName("sv-SE")->Compare(u"\u00E4", u"z"), 1);
}

struct FlagCase {
  const char* name;
  std::u16string a, b;
  TLocaleCompareFlags flags;
  bool equal;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failure messages; without it the struct would be dumped as raw bytes.
void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << c.name;
}

class LocaleFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(LocaleFlags, IgnoreOnlyWhatTheFlagsSay) {
  const FlagCase& c = GetParam();
  auto collator = TLocaleCollator::ForId(kEnglishUS, c.flags);
  EXPECT_EQ(collator->Compare(c.a, c.b) == 0, c.equal);
  EXPECT_EQ(collator->Compare(c.b, c.a), -collator->Compare(c.a, c.b));
}

// Arguments are positional, so the rows below read in the order case, non-space, symbols, kana,
// width.
TLocaleCompareFlags Flags(bool ignore_case, bool non_space, bool symbols, bool kana, bool width) {
  TLocaleCompareFlags f;
  f.IgnoreCase = ignore_case;
  f.IgnoreNonSpace = non_space;
  f.IgnoreSymbols = symbols;
  f.IgnoreKanaType = kana;
  f.IgnoreWidth = width;
  return f;
}

// Several kept and ignored rows share a pair, so that the flag alone explains the change. A flag
// must not loosen more than its own difference: with width ignored, U+FF41 matches a small a but
// still differs from A by case. The last row needs no flag, as U+00E9 and e plus U+0301 are
// canonically equivalent. The lambda builds test names, so the case names must be unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(
    LocaleCompare, LocaleFlags,
    testing::Values(
        FlagCase{"CaseKept", u"a", u"A", Flags(false, false, false, false, false), false},
        FlagCase{"CaseIgnored", u"a", u"A", Flags(true, false, false, false, false), true},
        FlagCase{"AccentKeptByIgnoreCase", u"e", u"\u00E9", Flags(true, false, false, false, false), false},
        FlagCase{"AccentIgnored", u"e", u"\u00E9", Flags(false, true, false, false, false), true},
        FlagCase{"CaseKeptWhenAccentsIgnored", u"a", u"A", Flags(false, true, false, false, false), false},
        FlagCase{"BothIgnored", u"E", u"\u00E9", Flags(true, true, false, false, false), true},
        FlagCase{"PunctuationKept", u"co-op", u"coop", Flags(false, false, false, false, false), false},
        FlagCase{"PunctuationIgnored", u"co-op", u"coop", Flags(false, false, true, false, false), true},
        FlagCase{"CurrencyIgnored", u"a$ b", u"ab", Flags(false, false, true, false, false), true},
        FlagCase{"WidthKept", u"\uFF21", u"A", Flags(false, false, false, false, false), false},
        FlagCase{"WidthIgnored", u"\uFF21", u"A", Flags(false, false, false, false, true), true},
        FlagCase{"CaseKeptWhenWidthIgnored", u"\uFF41", u"A", Flags(false, false, false, false, true), false},
        FlagCase{"KanaKept", u"\u3042", u"\u30A2", Flags(false, false, false, false, false), false},
        FlagCase{"KanaIgnored", u"\u3042", u"\u30A2", Flags(false, false, false, true, false), true},
        FlagCase{"ComposedEqualsDecomposed", u"\u00E9", u"e\u0301", Flags(false, false, false, false, false),
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocaleCompare, UnknownLocalesAreRefused) {
  for (uint32_t id : {0x1234u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(IsValidLocaleId(id)) << id;
    EXPECT_EQ(LocaleNameFromId(id), "") << id;
  }
  // A try block replaces EXPECT_THROW because the message is checked too: it gives the id in
  // decimal, and 0x1234 is 4660.
  try {
    TLocaleCollator::ForId(0x1234);
    FAIL() << "no error";
  } catch (const ELocaleError& e) {
    EXPECT_STREQ(e.what(), "Invalid locale id:4660");
  }
  for (const char* name : {"", "xx_YY", "qq", "not a locale"}) {
    EXPECT_EQ(LocaleIdFromName(name), 0u) << name;
    EXPECT_THROW(TLocaleCollator::ForName(name), ELocaleError) << name;
  }
}

TEST(LocaleCompare, IdsAndNamesMapBothWays) {
  EXPECT_EQ(LocaleIdFromName("de_DE"), kGerman);
  EXPECT_EQ(LocaleIdFromName("de-DE"), kGerman);
  EXPECT_EQ(LocaleNameFromId(kGerman), "de_DE");
  // 0x10407 keeps 0x0407, German, in its low 16 bits and has 1 above them, which selects the
  // phonebook order.
  EXPECT_NE(LocaleNameFromId(0x10407).find("phonebook"), std::string::npos);  // sort id in bits 16-19
  for (uint32_t id : {kLocaleNeutral, kLocaleInvariant, kLocaleUserDefault, kLocaleSystemDefault}) {
    EXPECT_TRUE(IsValidLocaleId(id)) << id;
  }
  EXPECT_TRUE(IsValidLocaleId(DefaultLocaleId()));

  auto supported = SupportedLocales();
  EXPECT_TRUE(std::is_sorted(supported.begin(), supported.end()));
  auto german =
      std::find_if(supported.begin(), supported.end(), [](const auto& p) { return p.first == kGerman; });
  // Fatal on purpose, because the next line dereferences the iterator.
  ASSERT_NE(german, supported.end());
  EXPECT_EQ(german->second.substr(0, 2), "de");
}

TEST(LocaleCompare, CaseMappingFollowsTheLocale) {
  // Turkish pairs small i with dotted capital I, U+0130. Upper case can also be longer than its
  // source: the six characters of the German word become seven.
  EXPECT_EQ(TLocaleCollator::ForId(kTurkish)->UpperCase(u"i"), u"\u0130");
  EXPECT_EQ(TLocaleCollator::ForId(kEnglishUS)->UpperCase(u"i"), u"I");
  EXPECT_EQ(TLocaleCollator::ForId(kGerman)->UpperCase(u"stra\u00DFe"), u"STRASSE");
  EXPECT_EQ(TLocaleCollator::ForId(kEnglishUS)->LowerCase(u"ABC"), u"abc");
  EXPECT_EQ(TLocaleCollator::ForId(kEnglishUS)->LowerCase(u""), u"");
}

TEST(LocaleCompare, CollatorsAreSharedPerLocaleAndFlags) {
  TLocaleCompareFlags ignore_case;
  ignore_case.IgnoreCase = true;
  // These compare the returned pointers, so they test identity and not just equal behaviour.
  EXPECT_EQ(TLocaleCollator::ForId(kGerman), TLocaleCollator::ForName("de_DE"));
  EXPECT_NE(TLocaleCollator::ForId(kGerman), TLocaleCollator::ForId(kGerman, ignore_case));
  EXPECT_EQ(TLocaleCollator::ForId(kGerman, ignore_case)->Flags(), ignore_case);
}

}  // namespace
}  // namespace halvo

/*
 * Checks the conversions between UTF-8, UTF-16 and Windows-1252 and the ASCII-only case rules
 * against literal byte sequences. The decoding cases run as a parameterized table, while the other
 * rules are plain tests. Malformed input is expected to give replacement characters rather than an
 * error.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of dumping
// the strings.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Decoding : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, ReplacesWhatIsInvalid) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().utf8), GetParam().utf16);
}

// The two overlong cases differ in their replacement count. E0 is an accepted lead, so E0 80 AF is
// read whole, gives 0x2F and becomes one U+FFFD. C0 is never a lead, so C0 and AF are replaced one
// by one.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decoding,
    ::testing::Values(Utf8Case{"Ascii", "abc", u"abc"},
                      Utf8Case{"TwoBytes", "\xC3\xA9", u"\u00e9"},
                      Utf8Case{"ThreeBytes", "\xE2\x82\xAC", u"\u20ac"},
                      Utf8Case{"FourBytesBecomePair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      Utf8Case{"Truncated", "a\xC3", u"a\ufffd"},
                      Utf8Case{"BrokenByAscii", "\xE2\x82z", u"\ufffdz"},
                      Utf8Case{"LoneContinuation", "\x80x", u"\ufffdx"},
                      Utf8Case{"Overlong", "\xE0\x80\xAF", u"\ufffd"},
                      Utf8Case{"OverlongTwoBytes", "\xC0\xAF", u"\ufffd\ufffd"},
                      Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\ufffd"},
                      Utf8Case{"AboveUnicode", "\xF4\x90\x80\x80", u"\ufffd"},
                      Utf8Case{"InvalidLead", "\xFF", u"\ufffd"},
                      Utf8Case{"Nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(Text, Utf16ToUtf8EncodesPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(Utf16ToUtf8(u"\u00e9"), "\xC3\xA9");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // Built as an array because a universal character name cannot denote a surrogate. The final 0
  // ends the string for the conversion to a view.
  const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(Utf16ToUtf8(lone_high), "a\xEF\xBF\xBD" "b");
  const char16_t lone_low[] = {0xDC00, 0};
  EXPECT_EQ(Utf16ToUtf8(lone_low), "\xEF\xBF\xBD");
}

TEST(Text, EveryAnsiByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::u16string wide = AnsiToUtf16(all);
  EXPECT_EQ(Utf16ToAnsi(wide), all);
  // And through UTF-8, the form wide text travels in.
  EXPECT_EQ(Utf16ToAnsi(Utf8ToUtf16(Utf16ToUtf8(wide))), all);
  EXPECT_EQ(wide[0x80], u'\u20ac');
  EXPECT_EQ(wide[0x9F], u'\u0178');
  // These five bytes have no Windows-1252 character. Mapping them to their own value keeps the
  // round trip lossless.
  for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(wide[static_cast<size_t>(b)], b);
  EXPECT_EQ(Utf16ToAnsi(u"\u4e00\u0100"), "??");
}

TEST(Text, CaseRulesAreAscii) {
  EXPECT_EQ(UpperCase("tolva_query.\xE9z"), "TOLVA_QUERY.\xE9Z");
  EXPECT_EQ(LowerCase("ABC\xC9"), "abc\xC9");
  EXPECT_EQ(UpperCase(u"stra\u00dfe"), u"STRA\u00dfE");
  EXPECT_TRUE(SameText("Standard", "STANDARD"));
  EXPECT_FALSE(SameText("STANDARD", "STANDAR"));
  // These bytes are the two cases of one accented letter in Windows-1252, yet they stay different
  // because only ASCII letters fold.
  EXPECT_FALSE(SameText("\xE9", "\xC9"));
  EXPECT_TRUE(SameText(u"Http", u"HTTP"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  // The first two characters match after folding, so the shorter text sorts first.
  EXPECT_LT(CompareText("ab", "AB_"), 0);
  // Bytes compare as unsigned. As a signed char, 0xE9 would be negative and sort before the
  // letter.
  EXPECT_GT(CompareText("\xE9", "z"), 0);
}

}  // namespace
}  // namespace halvo

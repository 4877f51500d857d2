/*
 * Checks how SQL text is cut into tokens and what the token list then reports about them. Table
 * cases go through Scan, which flattens a token list into vectors that compare in one step; tests
 * that need positions, raw text or converted values read a TTokenList directly. Errors show up in
 * two ways: Tokenize returns false for malformed text, while an oversized token, a bad index or an
 * integer out of range raises EhvSqlError. The closing test checks the reserved words and looks up
 * each keyword kind by its own name.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sql/sql_error.h"
#include "sql/sql_tokenizer.h"
#include "sql/token_kind.h"
#include "sql/tests/sql_test_util.h"

namespace halvo {
namespace {

using sql_test::Narrow;
using sql_test::Wide;

struct TScan {
  bool Ok;
  std::vector<int> Kinds;  // without the final <eof>
  // Runs parallel to Kinds; a character outside ASCII arrives here as "?".
  std::vector<std::string> Texts;
};

// Copies the tokens out even when Tokenize returns false, so a case can check what was read before
// the error.
TScan Scan(const std::u16string& text, bool keep = false) {
  TTokenList tokens;
  TScan scan;
  scan.Ok = ThvSQLTokenizer::Tokenize(text, tokens, keep);
  for (int i = 0; i < tokens.Count(); ++i) {
    if (tokens.Kind(i) == tkEof) continue;
    scan.Kinds.push_back(tokens.Kind(i));
    scan.Texts.push_back(Narrow(tokens.Text(i)));
  }
  return scan;
}

struct TTokenCase {
  const char* Text;
  bool Ok;
  // For a failing text these are the tokens read before the error; if left empty, they are not
  // compared.
  std::vector<int> Kinds;
};

// The rows pin down where one token ends and the next begins. In "4e-" no digit follows the
// exponent, so it reads as the integer 4, the name e and a minus, and "a.5" is a name followed by
// the float .5. [0aFF] has four hex digits and scans, while [abc] has three and fails.
const TTokenCase kTokens[] = {
    {"select SeLeCt SELECT", true, {kwSELECT, kwSELECT, kwSELECT}},
    {"selects _select select_", true, {tkIdentifier, tkIdentifier, tkIdentifier}},
    {"SYSTEM_ROW# system_row#", true, {kwSYSTEM_ROW, kwSYSTEM_ROW}},
    {"n N #opt #B #x", true, {kwN, kwN, kwHashOPT, kwHashB, tkIdentifier}},
    // Names starting with Q or Z, or with a character other than a letter or "#", are never keywords.
    {"$from @select quit zone", true, {tkIdentifier, tkIdentifier, tkIdentifier, tkIdentifier}},
    {"a.5 a . b", true, {tkIdentifier, tkFloatLiteral, tkIdentifier, tkDot, tkIdentifier}},
    {"12abc 1.5 1. 2e5 3E+2 4e- .5 .e", true,
     {tkIntegerLiteral, tkIdentifier, tkFloatLiteral, tkFloatLiteral, tkFloatLiteral, tkFloatLiteral,
      tkIntegerLiteral, tkIdentifier, tkMinus, tkFloatLiteral, tkDot, tkIdentifier}},
    {"[0aFF] [00]", true, {tkBinaryLiteral, tkBinaryLiteral}},
    {"[abc]", false, {}},
    {"[0a", false, {}},
    {"'it''s' 'a'  'b'", true, {tkStringLiteral, tkStringLiteral, tkStringLiteral}},
    {"'open", false, {}},
    {"\"x y\" \"<tmp>\" \"<\"", false, {tkQuotedName, tkQuotedTempName}},
    {"\"a,b\"", false, {}},
    {"%% :: <= >= <> || % & / ; ? : . = ) ( * < > , + -", true,
     {tkPercentPercent, tkColonColon, tkLessEqual, tkGreaterEqual, tkNotEqual, tkConcat, tkPercent, tkAmpersand,
      tkSlash, tkSemicolon, tkQuestion, tkColon, tkDot, tkEqual, tkRightParen, tkLeftParen, tkStar, tkLess, tkGreater,
      tkComma, tkPlus, tkMinus}},
    {"a | b", false, {tkIdentifier}},
    {"a ] b", false, {tkIdentifier}},
    {"a\x01", false, {tkIdentifier}},
    // A line comment without a line end after it is two minus signs and the words.
    {"a -- b c", true, {tkIdentifier, tkMinus, tkMinus, tkIdentifier, tkIdentifier}},
    {"a -- b\rc // d\ne /* f \n */ g /* h", true, {tkIdentifier, tkIdentifier, tkIdentifier, tkIdentifier, tkSlash,
                                                  tkStar, tkIdentifier}},
};

class Tokens : public testing::TestWithParam<TTokenCase> {};

TEST_P(Tokens, KindsAsScanned) {
  const TTokenCase& c = GetParam();
  const TScan scan = Scan(Wide(c.Text));
  EXPECT_EQ(scan.Ok, c.Ok);
  if (c.Ok || !c.Kinds.empty()) {
    EXPECT_EQ(scan.Kinds, c.Kinds);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Tokens, testing::ValuesIn(kTokens));

TEST(Tokenizer, QuotesAreStrippedFromTokenTextButDoubledQuotesStay) {
  const TScan scan = Scan(u"'it''s' \"Name\" \"<t>\"");
  EXPECT_EQ(scan.Texts, (std::vector<std::string>{"it''s", "Name", "<t>"}));
  TTokenList tokens;
  ASSERT_TRUE(ThvSQLTokenizer::Tokenize(u"'it''s'", tokens));
  // Text keeps it''s as written; StringValue is the call that folds the doubled quote into one.
  EXPECT_EQ(Narrow(tokens.StringValue(0)), "it's");
}

TEST(Tokenizer, WideCharactersAreNameCharactersAndStayInLiterals) {
  const std::u16string text = u"\u00c4pfel '\u20ac\u4e2d'";
  TTokenList tokens;
  ASSERT_TRUE(ThvSQLTokenizer::Tokenize(text, tokens));
  EXPECT_EQ(tokens.Kind(0), tkIdentifier);
  // Compared as wide text, because Narrow would turn the first letter into "?" and hide a wrong
  // character.
  EXPECT_EQ(tokens.Text(0), u"\u00c4pfel");
  EXPECT_EQ(tokens.StringValue(1), u"\u20ac\u4e2d");
}

TEST(Tokenizer, NulCharacterEndsTheText) {
  // The explicit length of 6 takes in the NUL and the " c" behind it. Built from the bare literal,
  // the string would stop after b and the test would prove nothing.
  const std::u16string text(u"a b\0 c", 6);
  const TScan scan = Scan(text);
  EXPECT_TRUE(scan.Ok);
  EXPECT_EQ(scan.Kinds, (std::vector<int>{tkIdentifier, tkIdentifier}));
}

TEST(Tokenizer, KeepsWhiteSpaceAndCommentsWhenAsked) {
  // The line end closes the "--" comment and yields no white space token of its own.
  const TScan scan = Scan(u"a /* c */-- d\n", true);
  EXPECT_EQ(scan.Kinds, (std::vector<int>{tkIdentifier, tkWhiteSpace, tkComment3, tkComment2}));
}

TEST(Tokenizer, LinesAndColumns) {
  TTokenList tokens;
  ASSERT_TRUE(ThvSQLTokenizer::Tokenize(u"SELECT a,\r\n  bc\n\nFROM 'x\ny' z", tokens));
  struct TAt {
    int Index;
    TTextPosition Start, End;
  };
  const TAt expected[] = {
      {0, {1, 1}, {1, 7}},  {1, {1, 8}, {1, 9}},   {2, {1, 9}, {1, 10}}, {3, {2, 3}, {2, 5}},
      {4, {4, 1}, {4, 5}},  {5, {4, 6}, {5, 3}},   {6, {5, 4}, {5, 5}},  {7, {5, 5}, {5, 5}},
  };
  ASSERT_EQ(tokens.Count(), 8);
  for (const TAt& at : expected) {
    EXPECT_EQ(tokens.Start(at.Index), at.Start) << at.Index;
    EXPECT_EQ(tokens.End(at.Index), at.End) << at.Index;
  }
  // Both indexes are inclusive, and the white space between the tokens comes back unchanged.
  EXPECT_EQ(Narrow(tokens.Source(0, 3)), "SELECT a,\r\n  bc");
}

TEST(TokenList, PositionsHoldAcrossPages) {
  std::u16string text;
  // Three full pages and part of a fourth. Each line holds one token, so token i must start on
  // line i + 1.
  const int lines = 3 * TTokenList::kTokensPerPage + 7;
  for (int i = 0; i < lines; ++i) text += u"ab\n";
  TTokenList tokens;
  ASSERT_TRUE(ThvSQLTokenizer::Tokenize(text, tokens));
  ASSERT_EQ(tokens.Count(), lines + 1);
  for (int i : {0, TTokenList::kTokensPerPage - 1, TTokenList::kTokensPerPage, 2 * TTokenList::kTokensPerPage + 1,
                lines - 1}) {
    EXPECT_EQ(tokens.Start(i), (TTextPosition{i + 1, 1})) << i;
    EXPECT_EQ(tokens.End(i), (TTextPosition{i + 1, 3})) << i;
    EXPECT_EQ(tokens.Kind(i), tkIdentifier);
  }
  EXPECT_EQ(tokens.Kind(lines), tkEof);
  EXPECT_EQ(tokens.Start(lines), (TTextPosition{lines + 1, 1}));
  // The <eof> token holds the last valid index.
  EXPECT_THROW(tokens.Kind(lines + 1), EhvSqlError);
  EXPECT_THROW(tokens.Kind(-1), EhvSqlError);
}

TEST(TokenList, LongTokensKeepTheirLengthAndOversizedOnesFail) {
  // The limit counts the quotes, so kMaxTokenLength - 2 characters fit between them; tooLong has
  // one more.
  const std::u16string fits = u"'" + std::u16string(TTokenList::kMaxTokenLength - 2, u'x') + u"'";
  TTokenList tokens;
  ASSERT_TRUE(ThvSQLTokenizer::Tokenize(fits, tokens));
  EXPECT_EQ(tokens.Raw(0).size(), TTokenList::kMaxTokenLength);
  EXPECT_EQ(tokens.StringValue(0).size(), TTokenList::kMaxTokenLength - 2);
  const std::u16string tooLong = u"'" + std::u16string(TTokenList::kMaxTokenLength - 1, u'x') + u"'";
  try {
    // An oversized token throws instead of making Tokenize return false.
    ThvSQLTokenizer::Tokenize(tooLong, tokens);
    FAIL() << "no error";
  } catch (const EhvSqlError& e) {
    EXPECT_STREQ(e.what(), "Token too long");
  }
}

struct TIntegerCase {
  const char* Digits;
  bool Negate;
  bool Fits;
  // Compared only when Fits is true.
  int64_t Value;
};

// The digits carry no sign, so the limit depends on Negate: 9223372036854775808 is one above
// INT64_MAX and fits only when negated, as INT64_MIN. The row with leading zeros shows that the
// value decides, not the number of digits.
const TIntegerCase kIntegers[] = {
    {"0", false, true, 0},
    {"123456789", false, true, 123456789},
    {"1234567890123", false, true, 1234567890123},
    {"9223372036854775807", false, true, INT64_MAX},
    {"9223372036854775808", false, false, 0},
    {"9223372036854775808", true, true, INT64_MIN},
    {"9223372036854775809", true, false, 0},
    {"18446744073709551616", false, false, 0},  // would wrap to 0 in 64 bits
    {"000000000000000000000042", false, true, 42},
};

class IntegerValues : public testing::TestWithParam<TIntegerCase> {};

TEST_P(IntegerValues, InRangeOrAnError) {
  const TIntegerCase& c = GetParam();
  const std::u16string text = Wide(c.Digits);
  TTokenList tokens;
  ASSERT_TRUE(ThvSQLTokenizer::Tokenize(text, tokens));
  // Digits scan as an integer literal whatever their size; the range is checked only when
  // IntegerValue converts them.
  ASSERT_EQ(tokens.Kind(0), tkIntegerLiteral);
  if (c.Fits)
    EXPECT_EQ(tokens.IntegerValue(0, c.Negate), c.Value);
  else
    EXPECT_THROW(tokens.IntegerValue(0, c.Negate), EhvSqlError);
}

INSTANTIATE_TEST_SUITE_P(Digits, IntegerValues, testing::ValuesIn(kIntegers));

TEST(Keywords, ReservedForQuotingUpToHashI) {
  EXPECT_TRUE(ThvSQLTokenizer::IsReservedWord(u"select"));
  EXPECT_TRUE(ThvSQLTokenizer::IsReservedWord(u"Second"));
  EXPECT_TRUE(ThvSQLTokenizer::IsReservedWord(u"#b"));
  EXPECT_TRUE(ThvSQLTokenizer::IsReservedWord(u"#I"));
  EXPECT_FALSE(ThvSQLTokenizer::IsReservedWord(u"#L"));
  EXPECT_FALSE(ThvSQLTokenizer::IsReservedWord(u"top"));
  EXPECT_FALSE(ThvSQLTokenizer::IsReservedWord(u"selectx"));
  EXPECT_FALSE(ThvSQLTokenizer::IsReservedWord(u"\u00e9"));
  // Every keyword is found under its own name.
  for (int kind = kFirstKeyword; kind <= kLastKeyword; ++kind) {
    // Each kind between the two bounds needs a name that leads back to it, so a gap in the range
    // or a shared name fails here.
    const std::string_view name = TokenKindName(kind);
    EXPECT_EQ(ThvSQLTokenizer::KeywordKind(std::u16string(name.begin(), name.end())), kind) << name;
  }
}

}  // namespace
}  // namespace halvo

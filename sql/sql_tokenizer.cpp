/*
 * Splits a statement text into tokens in one forward pass. Run looks at the next character, hands
 * over to the reader for that kind of token, and records the kind with start and length. Readers
 * share the position at_ and move it past what they accept; a false or negative result ends the
 * scan, so the list then has no end token. A word is first read as a name and then looked up in a
 * keyword tree shared by all scans. The order of the tests matters, since comments and
 * two-character operators begin with characters that are also operators alone.
 */
#include "sql/sql_tokenizer.h"

#include "sql/ternary_tree.h"
#include "sql/token_kind.h"

namespace halvo {

namespace {

// Built on the first call and then shared; C++ runs the initialiser of a local static once even
// with several threads. Kinds must be consecutive from kFirstKeyword to kLastKeyword, as the loop
// asks for the name of each number between.
const TTernaryTree& Keywords() {
  static const TTernaryTree tree = [] {
    TTernaryTree t;
    for (int kind = kFirstKeyword; kind <= kLastKeyword; ++kind) t.Insert(TokenKindName(kind), kind);
    return t;
  }();
  return tree;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(char16_t c) {
  return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Everything from 33 upward except the double quote, "%" to "@", the square brackets and "|".
bool IsNameChar(char16_t c) {
  // The span from "%" to "@" contains the digits, so no name starts with a digit. Characters
  // beyond ASCII pass.
  return c >= 33 && c != u'"' && !(c >= u'%' && c <= u'@') && c != u'[' && c != u']' && c != u'|';
}

bool IsQuotedNameChar(char16_t c) {
  if (IsDigit(c) || IsAsciiLetter(c)) return true;
  switch (c) {
    case u' ': case u'!': case u'#': case u'$': case u'%': case u'&': case u'(': case u')':
    case u'+': case u'-': case u'.': case u':': case u'@': case u'[': case u'\\': case u']':
    case u'^': case u'_': case u'{': case u'}': case u'~':
      return true;
    default:
      return false;
  }
}

class TScanner {
 public:
  TScanner(std::u16string_view text, TTokenList& tokens, bool keep)
      : text_(text), tokens_(tokens), keep_(keep) {}

  bool Run() {
    for (;;) {
      const size_t start = at_;
      const char16_t c = Peek(0);
      if (c == 0) {
        // The end token has length 0 and is added even when white space is dropped.
        tokens_.Add(tkEof, start, 0);
        return true;
      }
      int kind;
      if (IsBlank(c)) {
        while (IsBlank(Peek(0))) ++at_;
        kind = tkWhiteSpace;
      } else if (IsNameChar(c) || c == u'@') {
        kind = Name();
      } else if (c == u'\'') {
        if (!StringLiteral()) return false;
        kind = tkStringLiteral;
      } else if (c == u'"') {
        kind = QuotedName();
        if (kind < 0) return false;
      } else if (IsDigit(c)) {
        kind = Number();
      } else if (c == u'.') {
        // ".5e3" becomes one float literal, while a point without a digit after it is a token of
        // its own.
        ++at_;
        if (IsDigit(Peek(0))) {
          Digits();
          Exponent();
          kind = tkFloatLiteral;
        } else {
          kind = tkDot;
        }
      } else if (c == u'[') {
        if (!Binary()) return false;
        kind = tkBinaryLiteral;
      } else if (c == u'-' && Peek(1) == u'-') {
        kind = LineComment(tkComment2, tkMinus);
      } else if (c == u'/' && Peek(1) == u'/') {
        kind = LineComment(tkComment1, tkSlash);
      } else if (c == u'/' && Peek(1) == u'*') {
        kind = BlockComment();
      } else {
        kind = Operator();
        if (kind < 0) return false;
      }
      if (keep_ || (kind != tkWhiteSpace && kind != tkComment1 && kind != tkComment2 && kind != tkComment3))
        tokens_.Add(kind, start, at_ - start);
    }
  }

 private:
  // A NUL character ends the text as its end does.
  char16_t Peek(size_t ahead) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : 0; }

  int Name() {
    const size_t start = at_;
    ++at_;
    while (IsNameChar(Peek(0)) || IsDigit(Peek(0)) || Peek(0) == u'@') ++at_;
    const char16_t first = text_[start];
    // No word starting with Q or Z is looked up here, so a new keyword with such a first letter
    // would be read as an identifier. The "#" lets directive words be found.
    const bool mayBeKeyword =
        first == u'#' || (IsAsciiLetter(first) && first != u'Q' && first != u'q' && first != u'Z' && first != u'z');
    if (mayBeKeyword) {
      const int kind = Keywords().Find(text_.substr(start, at_ - start));
      if (kind != 0) return kind;
    }
    return tkIdentifier;
  }

  bool StringLiteral() {
    ++at_;
    for (;;) {
      // Tests the real end instead of Peek, so a NUL inside quotes is content. For 'it''s' the
      // doubled quote is skipped as a pair and the last one closes the literal.
      if (at_ >= text_.size()) return false;
      if (text_[at_] == u'\'') {
        if (Peek(1) != u'\'') {
          ++at_;
          return true;
        }
        at_ += 2;
      } else {
        ++at_;
      }
    }
  }

  int QuotedName() {
    size_t i = at_ + 1;
    // Tries the form "<name>" in quotes first. If it does not close properly the plain loop below
    // stops at "<" at once, and the token is invalid.
    if (Peek(1) == u'<') {
      size_t j = i + 1;
      while (j < text_.size() && IsQuotedNameChar(text_[j])) ++j;
      if (j + 1 < text_.size() && text_[j] == u'>' && text_[j + 1] == u'"') {
        at_ = j + 2;
        return tkQuotedTempName;
      }
    }
    while (i < text_.size() && IsQuotedNameChar(text_[i])) ++i;
    if (i < text_.size() && text_[i] == u'"') {
      at_ = i + 1;
      return tkQuotedName;
    }
    return -1;
  }

  void Digits() {
    while (IsDigit(Peek(0))) ++at_;
  }

  // Consumes an exponent only when it is complete: "e" or "E", an optional sign, a digit.
  bool Exponent() {
    if (Peek(0) != u'e' && Peek(0) != u'E') return false;
    // "1e+" has no digit after the sign, so nothing is consumed: the integer 1, the name e and a
    // plus follow.
    size_t sign = (Peek(1) == u'+' || Peek(1) == u'-') ? 1 : 0;
    if (!IsDigit(Peek(1 + sign))) return false;
    at_ += 1 + sign;
    Digits();
    return true;
  }

  int Number() {
    Digits();
    // The fraction may be empty: "1." is a float literal.
    if (Peek(0) == u'.') {
      ++at_;
      Digits();
      Exponent();
      return tkFloatLiteral;
    }
    return Exponent() ? tkFloatLiteral : tkIntegerLiteral;
  }

  bool Binary() {
    size_t i = at_ + 1;
    size_t pairs = 0;
    // Digits are taken two at a time, so [0A1B] is accepted, while [0A1], [] and blanks between
    // digits fail.
    while (i + 1 < text_.size() && IsHexDigit(text_[i]) && IsHexDigit(text_[i + 1])) {
      i += 2;
      ++pairs;
    }
    if (pairs == 0 || i >= text_.size() || text_[i] != u']') return false;
    at_ = i + 1;
    return true;
  }

  // A line comment runs up to and including the next line end, a carriage return or a line feed;
  // with no line end after it, its first character is an operator of its own.
  int LineComment(int commentKind, int operatorKind) {
    for (size_t i = at_ + 2; i < text_.size() && text_[i] != 0; ++i) {
      if (text_[i] == u'\r' || text_[i] == u'\n') {
        at_ = i + 1;
        return commentKind;
      }
    }
    ++at_;
    return operatorKind;
  }

  int BlockComment() {
    const size_t end = text_.find(u"*/", at_ + 2);
    if (end == std::u16string_view::npos) {
      ++at_;
      return tkSlash;
    }
    at_ = end + 2;
    return tkComment3;
  }

  int Operator() {
    const char16_t c = Peek(0);
    const char16_t next = Peek(1);
    struct TPair {
      char16_t First, Second;
      int Kind;
    };
    static constexpr TPair kPairs[] = {{u'%', u'%', tkPercentPercent}, {u':', u':', tkColonColon},
                                       {u'<', u'=', tkLessEqual},      {u'<', u'>', tkNotEqual},
                                       {u'>', u'=', tkGreaterEqual},   {u'|', u'|', tkConcat}};
    // Pairs come before single characters; otherwise "<=" would be read as less and equal.
    for (const TPair& pair : kPairs) {
      if (c == pair.First && next == pair.Second) {
        at_ += 2;
        return pair.Kind;
      }
    }
    int kind;
    switch (c) {
      case u'%': kind = tkPercent; break;
      case u'&': kind = tkAmpersand; break;
      case u'(': kind = tkLeftParen; break;
      case u')': kind = tkRightParen; break;
      case u'*': kind = tkStar; break;
      case u'+': kind = tkPlus; break;
      case u',': kind = tkComma; break;
      case u'-': kind = tkMinus; break;
      case u'/': kind = tkSlash; break;
      case u':': kind = tkColon; break;
      case u';': kind = tkSemicolon; break;
      case u'<': kind = tkLess; break;
      case u'=': kind = tkEqual; break;
      case u'>': kind = tkGreater; break;
      case u'?': kind = tkQuestion; break;
      // A lone "|" or a stray "]" ends up here and makes the text invalid.
      default: return -1;
    }
    ++at_;
    return kind;
  }

  std::u16string_view text_;
  TTokenList& tokens_;
  bool keep_;
  size_t at_ = 0;
};

}  // namespace

bool ThvSQLTokenizer::Tokenize(std::u16string_view text, TTokenList& tokens, bool keepWhiteSpace) {
  // Reset comes first so that token positions refer to this text and no tokens of an earlier scan
  // remain.
  tokens.Reset(text);
  return TScanner(text, tokens, keepWhiteSpace).Run();
}

int ThvSQLTokenizer::KeywordKind(std::u16string_view word) { return Keywords().Find(word); }

bool ThvSQLTokenizer::IsReservedWord(std::u16string_view word) { return IsQuotingReservedKind(KeywordKind(word)); }

}  // namespace halvo

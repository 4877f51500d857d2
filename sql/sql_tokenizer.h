// The SQL scanner: turns a statement text into tokens (see token_kind.h for the kinds).
#pragma once

#include <string_view>

#include "sql/token_list.h"

namespace halvo {

class ThvSQLTokenizer {
 public:
  // Scans the whole text into the list, which ends with an "<eof>" token on success. White space
  // and comments are dropped unless asked for. On an invalid token the result is false and the
  // list holds the tokens read so far. Fails with "Token too long" for an oversized token.
  static bool Tokenize(std::u16string_view text, TTokenList& tokens, bool keepWhiteSpace = false);

  // The keyword kind of a word (any case), or 0 when it is no keyword.
  static int KeywordKind(std::u16string_view word);
  // Whether the word must be quoted as a name because it is a reserved word.
  static bool IsReservedWord(std::u16string_view word);
};

}  // namespace halvo

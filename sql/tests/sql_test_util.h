// Helpers shared by the SQL front-end tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sql/sql_parser.h"
#include "sql/token_list.h"

namespace halvo::sql_test {

// ASCII test text as the wide text the tokenizer reads.
inline std::u16string Wide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

inline std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// A parsed statement text together with the tokens it was read from.
struct TParsed {
  std::u16string Text;
  TTokenList Tokens;
  std::unique_ptr<ThvSqlBlock> Block;
};

inline std::unique_ptr<TParsed> Parse(std::string_view text, bool allowNull = false) {
  auto parsed = std::make_unique<TParsed>();
  parsed->Text = Wide(text);
  parsed->Block = ParseStatementText(parsed->Text, parsed->Tokens, allowNull);
  return parsed;
}

// The message of the error that parsing the text fails with, or "" when it parses.
inline std::string ParseError(std::string_view text) {
  try {
    Parse(text);
  } catch (const EhvSqlError& e) {
    return e.what();
  }
  return "";
}

}  // namespace halvo::sql_test

// Feeds arbitrary text to the tokenizer and parser. A text that parses must give a tree whose
// statement text parses back to an equal tree, and whose clone is equal to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sql/sql_error.h"
#include "sql/sql_parser.h"

using namespace halvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An odd first byte reads the rest as UTF-16 code units, an even one as one byte per character.
  std::u16string text;
  if (size > 0 && (data[0] & 1)) {
    for (size_t i = 1; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  } else {
    for (size_t i = size > 0 ? 1 : 0; i < size; ++i) text += static_cast<char16_t>(data[i]);
  }
  TTokenList tokens;
  std::unique_ptr<ThvSqlBlock> block;
  try {
    block = ParseStatementText(text, tokens);
  } catch (const EhvSqlError&) {
    return 0;
  }
  const std::u16string exact = block->GetSQL(TSqlTextMode::Exact);
  block->GetSQL(TSqlTextMode::Log);
  TTokenList again;
  std::unique_ptr<ThvSqlBlock> reparsed;
  try {
    reparsed = ParseStatementText(exact, again);
  } catch (const EhvSqlError&) {
    std::abort();  // generated text that does not parse
  }
  if (!reparsed->Equals(*block)) std::abort();
  if (!block->Clone(nullptr)->Equals(*block)) std::abort();
  return 0;
}

#include "sql/sql_writer.h"

#include "sql/sql_tokenizer.h"

namespace halvo {

namespace {

// Characters above 126 count as letters: the tokenizer reads them as name characters, while a
// double-quoted name may not contain them.
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c > 126; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsQuotableChar(char16_t c) {
  if (c < 32 || c > 126) return false;
  switch (c) {
    case u'"': case u'\'': case u'*': case u',': case u'/': case u';': case u'<': case u'=':
    case u'>': case u'?': case u'`': case u'|':
      return false;
    default:
      return true;
  }
}

}  // namespace

bool NameNeedsQuotes(std::u16string_view name) {
  if (name.empty()) return true;
  const char16_t first = name[0];
  if (!IsLetter(first) && first != u'_' && first != u'@') return true;
  for (char16_t c : name)
    if (!IsLetter(c) && !IsDigit(c) && c != u'_' && c != u'@') return true;
  return ThvSQLTokenizer::IsReservedWord(name);
}

TSqlWriter& TSqlWriter::operator<<(std::string_view ascii) {
  for (char c : ascii) out_ += static_cast<char16_t>(static_cast<unsigned char>(c));
  return *this;
}

TSqlWriter& TSqlWriter::operator<<(const ThvSqlNode& node) {
  node.WriteSQL(*this);
  return *this;
}

TSqlWriter& TSqlWriter::operator<<(int64_t value) { return *this << std::to_string(value); }

void TSqlWriter::Name(std::u16string_view name) {
  // A double-quoted name may hold only some characters, and "<" and ">" only as the temporary
  // name form "<...>". A name that cannot be quoted (a backtick in it, say) came from a bare
  // identifier and is written bare again.
  bool quote = NameNeedsQuotes(name);
  if (quote) {
    std::u16string_view inner = name;
    if (inner.size() >= 2 && inner.front() == u'<' && inner.back() == u'>') inner = inner.substr(1, inner.size() - 2);
    for (char16_t c : inner)
      if (!IsQuotableChar(c)) {
        quote = false;
        break;
      }
  }
  if (!quote) {
    out_ += name;
    return;
  }
  out_ += u'"';
  out_ += name;
  out_ += u'"';
}

void TSqlWriter::QName(std::u16string_view qualifier, std::u16string_view name) {
  if (!qualifier.empty()) {
    Name(qualifier);
    out_ += u'.';
  }
  Name(name);
}

void TSqlWriter::Names(const std::vector<std::u16string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) *this << ", ";
    Name(names[i]);
  }
}

void TSqlWriter::String(std::u16string_view value) {
  out_ += u'\'';
  for (char16_t c : value) {
    out_ += c;
    if (c == u'\'') out_ += u'\'';
  }
  out_ += u'\'';
}

void TSqlWriter::Password(std::u16string_view value) {
  if (mode_ == TSqlTextMode::Log)
    *this << "'***'";
  else
    String(value);
}

}  // namespace halvo

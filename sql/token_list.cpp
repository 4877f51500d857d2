/*
 * Stores the tokens of one statement as 8-byte records in fixed-size pages and turns a record back
 * into text, values or positions on request. Reset binds the list to a text, Add then appends
 * tokens, and per-token lookups go through At, which checks the index. Records hold offsets rather
 * than characters, so the text given to Reset must stay alive and unchanged. Each page keeps the
 * position of its first token as the starting point for PositionOf.
 */
#include "sql/token_list.h"

#include <limits>

#include "sql/sql_error.h"

namespace halvo {

TTokenList::TTokenList() = default;
TTokenList::~TTokenList() = default;

void TTokenList::Reset(std::u16string_view text) {
  // Offsets are stored in 32 bits, so a longer text is refused before the old one is dropped.
  if (text.size() > std::numeric_limits<uint32_t>::max()) throw EhvSqlError("Statement text too long");
  text_ = text;
  pages_.clear();
  count_ = 0;
}

void TTokenList::Add(int kind, size_t offset, size_t length) {
  if (length > kMaxTokenLength) throw EhvSqlError("Token too long");
  if (count_ % kTokensPerPage == 0) {
    // The new page's position is scanned forward from the previous page's first token, so tokens
    // must be added in order of offset.
    auto page = std::make_unique<TPage>();
    page->First = pages_.empty() ? PositionOf(offset, -1)
                                 : PositionOf(offset, static_cast<int>(pages_.size() - 1));
    pages_.push_back(std::move(page));
  }
  TPage& page = *pages_.back();
  // A length of 70000 is 1 * 65536 + 4464, so 1 goes above the ten kind bits and 4464 into the low
  // word.
  page.Tokens[page.Count++] =
      TToken{static_cast<uint32_t>(offset),
             static_cast<uint16_t>((kind & 0x3FF) | ((length >> 16) << 10)),
             static_cast<uint16_t>(length & 0xFFFF)};
  ++count_;
}

const TTokenList::TToken& TTokenList::At(int index) const {
  if (index < 0 || index >= count_) throw EhvSqlError("Invalid token index");
  return pages_[index / kTokensPerPage]->Tokens[index % kTokensPerPage];
}

size_t TTokenList::Length(int index) const {
  const TToken& token = At(index);
  return (size_t{token.KindAndLengthHigh} >> 10 << 16) | token.LengthLow;
}

int TTokenList::Kind(int index) const { return At(index).KindAndLengthHigh & 0x3FF; }

std::u16string_view TTokenList::Raw(int index) const { return text_.substr(Offset(index), Length(index)); }

std::u16string TTokenList::Text(int index) const {
  std::u16string_view raw = Raw(index);
  // The size test keeps a lone quote character from serving as both opening and closing quote.
  if (raw.size() >= 2 && (raw.front() == u'\'' || raw.front() == u'"') && raw.back() == raw.front())
    raw = raw.substr(1, raw.size() - 2);
  return std::u16string(raw);
}

std::u16string_view TTokenList::Source(int first, int last) const {
  const size_t from = Offset(first);
  const size_t to = Offset(last) + Length(last);
  return from <= to ? text_.substr(from, to - from) : std::u16string_view();
}

std::u16string TTokenList::StringValue(int index) const {
  const std::u16string inner = Text(index);
  std::u16string value;
  value.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    value += inner[i];
    // Copying the first quote and skipping the second turns it''s into it's.
    if (inner[i] == u'\'' && i + 1 < inner.size() && inner[i + 1] == u'\'') ++i;
  }
  return value;
}

int64_t TTokenList::IntegerValue(int index, bool negate) const {
  const std::u16string_view digits = Raw(index);
  // Accumulate the magnitude; the negative range reaches one further than the positive.
  const uint64_t limit = negate ? uint64_t{1} << 63 : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (char16_t c : digits) {
    const unsigned digit = c - u'0';
    // A character below '0' wraps to a large unsigned number and is refused too. The limit is
    // tested before multiplying: after 922337203685477580 a digit 7 passes, while 8 passes only
    // when negated.
    if (digit > 9 || value > (limit - digit) / 10) {
      const TTextPosition at = Start(index);
      throw EhvSqlError("Integer literal out of range at line " + std::to_string(at.Line) + ", pos " +
                        std::to_string(at.Column));
    }
    value = value * 10 + digit;
  }
  return negate ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

TTextPosition TTokenList::PositionOf(size_t offset, int page) const {
  TTextPosition at;
  size_t from = 0;
  if (page >= 0) {
    at = pages_[page]->First;
    from = pages_[page]->Tokens[0].Offset;
  }
  for (size_t i = from; i < offset && i < text_.size(); ++i) {
    if (text_[i] == u'\n') {
      ++at.Line;
      at.Column = 1;
    } else {
      ++at.Column;
    }
  }
  return at;
}

TTextPosition TTokenList::Start(int index) const { return PositionOf(Offset(index), index / kTokensPerPage); }

TTextPosition TTokenList::End(int index) const {
  return PositionOf(Offset(index) + Length(index), index / kTokensPerPage);
}

}  // namespace halvo

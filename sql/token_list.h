// The token list of one statement text.
//
// Token record, 8 bytes: the offset of the token's first character in the statement text
// (32 bits; the text is not copied and must outlive the list), a 16-bit word whose low 10 bits
// are the kind and whose high 6 bits are bits 16 to 21 of the length, and a 16-bit word with
// bits 0 to 15 of the length. Lengths are in UTF-16 code units.
//
// Tokens live in pages of 8,190 records allocated whole; each page remembers the line and column
// of its first token so that positions are found by scanning at most one page's worth of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvo {

struct TTextPosition {
  int Line = 1;
  int Column = 1;
  bool operator==(const TTextPosition&) const = default;
};

class TTokenList {
 public:
  static constexpr size_t kMaxTokenLength = (size_t{1} << 22) - 1;
  static constexpr int kTokensPerPage = 8190;

  TTokenList();
  ~TTokenList();
  TTokenList(const TTokenList&) = delete;
  TTokenList& operator=(const TTokenList&) = delete;

  // Empties the list and makes it refer to a new text.
  void Reset(std::u16string_view text);
  // Appends a token; fails with "Token too long" for a length beyond kMaxTokenLength.
  void Add(int kind, size_t offset, size_t length);

  int Count() const { return count_; }
  std::u16string_view SourceText() const { return text_; }
  int Kind(int index) const;
  // The token's text; a token enclosed in single or double quotes loses the outer quotes only.
  std::u16string Text(int index) const;
  // The text of tokens first to last as it stands in the statement text.
  std::u16string_view Source(int first, int last) const;
  std::u16string_view Raw(int index) const;
  // The value of a character string literal: outer quotes removed, doubled quotes made single.
  std::u16string StringValue(int index) const;
  // The value of an integer literal, negated when asked; a value outside the signed 64-bit range
  // fails instead of wrapping around.
  int64_t IntegerValue(int index, bool negate = false) const;
  // Line and column of the token's first character, and of the character just past it.
  TTextPosition Start(int index) const;
  TTextPosition End(int index) const;

 private:
  struct TToken {
    uint32_t Offset;
    uint16_t KindAndLengthHigh;
    uint16_t LengthLow;
  };
  static_assert(sizeof(TToken) == 8);
  struct TPage {
    uint32_t Count = 0;
    TTextPosition First;  // of the page's first token
    TToken Tokens[kTokensPerPage];
  };

  const TToken& At(int index) const;
  size_t Offset(int index) const { return At(index).Offset; }
  size_t Length(int index) const;
  TTextPosition PositionOf(size_t offset, int page) const;

  std::u16string_view text_;
  std::vector<std::unique_ptr<TPage>> pages_;
  int count_ = 0;
};

}  // namespace halvo

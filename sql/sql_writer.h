// Builds statement text from tree nodes: keywords and punctuation, names quoted where the
// tokenizer would not read them back as names, string literals with their quotes doubled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sql_node.h"

namespace halvo {

class TSqlWriter {
 public:
  explicit TSqlWriter(TSqlTextMode mode) : mode_(mode) {}

  TSqlWriter& operator<<(std::string_view ascii);
  TSqlWriter& operator<<(const ThvSqlNode& node);
  TSqlWriter& operator<<(int64_t value);

  void Raw(std::u16string_view text) { out_ += text; }
  void Name(std::u16string_view name);
  // "qualifier.name", or the name alone when there is no qualifier.
  void QName(std::u16string_view qualifier, std::u16string_view name);
  void Names(const std::vector<std::u16string>& names);  // comma-separated
  void String(std::u16string_view value);
  // A password literal: written as '***' unless the exact text is asked for.
  void Password(std::u16string_view value);

  template <class Items>
  void List(const Items& items, std::string_view separator = ", ") {
    bool first = true;
    for (const auto& item : items) {
      if (!first) *this << separator;
      first = false;
      *this << *item;
    }
  }

  std::u16string Take() { return std::move(out_); }

 private:
  TSqlTextMode mode_;
  std::u16string out_;
};

// Whether a name must be written in double quotes to read back as the same name.
bool NameNeedsQuotes(std::u16string_view name);

}  // namespace halvo

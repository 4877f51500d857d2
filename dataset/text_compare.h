// Comparison of text values for index order, by one locale id.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace halvo {

class TLocaleCollator;

class TjexTextComparer {
 public:
  uint32_t LocaleId() const { return locale_id_; }
  void SetLocaleId(uint32_t id);

  // Compares two texts (8-bit in the platform code page, or UTF-16): by the rules of the locale
  // when ignoreLocale is false, by character codes otherwise; ignoreCase folds letter case in
  // both modes. Returns -1, 0 or 1. Raises EMemTableInvalidLocale when the locale cannot compare.
  int Compare(std::string_view a, std::string_view b, bool ignoreCase, bool ignoreLocale) const;
  int Compare(std::u16string_view a, std::u16string_view b, bool ignoreCase, bool ignoreLocale) const;

 private:
  const TLocaleCollator& Collator(bool ignoreCase) const;

  uint32_t locale_id_ = 1024;
  // Looked up on first use and kept: sorting compares often.
  mutable std::shared_ptr<const TLocaleCollator> collators_[2];
};

}  // namespace halvo

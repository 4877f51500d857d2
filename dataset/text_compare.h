// Comparison of text values for index order.
#pragma once

#include <cstdint>
#include <string_view>

namespace halvo {

// Compares two UTF-8 texts: by the rules of the locale when ignoreLocale is false, by character
// codes otherwise; ignoreCase folds letter case in both modes. Returns -1, 0 or 1. Raises
// EMemTableInvalidLocale when the locale cannot compare.
int CompareIndexText(std::string_view a, std::string_view b, uint32_t localeId, bool ignoreCase,
                     bool ignoreLocale);

}  // namespace halvo

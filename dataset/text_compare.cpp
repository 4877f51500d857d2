#include "dataset/text_compare.h"

#include <cctype>

#include "dataset/mem_table_error.h"

namespace halvo {

namespace {

int ByCode(std::string_view a, std::string_view b, bool ignoreCase) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (ignoreCase) {
      x = static_cast<unsigned char>(std::toupper(x));
      y = static_cast<unsigned char>(std::toupper(y));
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

int CompareIndexText(std::string_view a, std::string_view b, uint32_t localeId, bool ignoreCase,
                     bool ignoreLocale) {
  (void)localeId;
  // Until the platform's locale-aware comparison is available, the locale order is taken as the
  // order of the characters with case folded first and then broken by case.
  if (ignoreLocale || ignoreCase) return ByCode(a, b, ignoreCase);
  int folded = ByCode(a, b, true);
  return folded != 0 ? folded : ByCode(a, b, false);
}

}  // namespace halvo

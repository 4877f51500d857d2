/*
 * Compares narrow and UTF-16 text by code point or by locale rules. Locale collators are built on
 * first use, one per case mode, and kept until the id changes. An invalid id therefore surfaces at
 * the first locale comparison, not when set.
 */
#include "dataset/text_compare.h"

#include "dataset/mem_table_error.h"
#include "platform/locale_compare.h"

namespace halvo {

void TjexTextComparer::SetLocaleId(uint32_t id) {
  if (id == locale_id_) return;
  locale_id_ = id;
  // Ends the life of references Collator returned earlier.
  collators_[0].reset();
  collators_[1].reset();
}

const TLocaleCollator& TjexTextComparer::Collator(bool ignoreCase) const {
  auto& slot = collators_[ignoreCase ? 1 : 0];
  if (!slot) {
    TLocaleCompareFlags flags;
    flags.IgnoreCase = ignoreCase;
    try {
      // If this throws, the slot stays empty and the next call tries again.
      slot = TLocaleCollator::ForId(locale_id_, flags);
    } catch (const ELocaleError&) {
      throw EMemTableInvalidLocale("Invalid locale.");
    }
  }
  return *slot;
}

int TjexTextComparer::Compare(std::string_view a, std::string_view b, bool ignoreCase, bool ignoreLocale) const {
  if (ignoreLocale) return CompareByCodePoint(a, b, ignoreCase);
  return Collator(ignoreCase).Compare(a, b);
}

int TjexTextComparer::Compare(std::u16string_view a, std::u16string_view b, bool ignoreCase,
                              bool ignoreLocale) const {
  if (ignoreLocale) return CompareByCodePoint(a, b, ignoreCase);
  return Collator(ignoreCase).Compare(a, b);
}

}  // namespace halvo

// Locale-aware string comparison, and the plain comparison by code point that applies when no
// locale is given.
//
// A locale is chosen by a Windows locale id (LCID: language in bits 0-9, sub-language in bits
// 10-15, sort id in bits 16-19), as tables and indexes store them, or by a name ("de_DE",
// "de-DE", "sv"). The ids 0 and 1024 (user default) and 2048 (system default) stand for the
// locale the process was started in; 127 is the invariant locale.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/exception.h"

namespace halvo {

class ELocaleError : public Exception {
 public:
  using Exception::Exception;
};

constexpr uint32_t kLocaleNeutral = 0x0000;
constexpr uint32_t kLocaleInvariant = 0x007F;
constexpr uint32_t kLocaleUserDefault = 0x0400;
constexpr uint32_t kLocaleSystemDefault = 0x0800;

// The comparison flags that locale descriptors carry.
struct TLocaleCompareFlags {
  bool IgnoreCase = false;
  bool IgnoreNonSpace = false;  // accents and other non-spacing marks
  bool IgnoreSymbols = false;   // blanks, punctuation and symbols
  bool IgnoreKanaType = false;  // hiragana against katakana
  bool IgnoreWidth = false;     // full-width against half-width forms
  bool StringSort = false;      // hyphen and apostrophe sort as symbols (always so here)

  friend bool operator==(const TLocaleCompareFlags&, const TLocaleCompareFlags&) = default;
};

// Compares strings by the rules of one locale and set of flags. Instances are immutable and may
// be used by many threads at once; they are made once per locale and flags and shared.
class TLocaleCollator {
 public:
  // Raise ELocaleError ("Invalid locale id:%d", "Invalid collation name:%s") for a locale the
  // system does not know.
  static std::shared_ptr<const TLocaleCollator> ForId(uint32_t locale_id, TLocaleCompareFlags flags = {});
  static std::shared_ptr<const TLocaleCollator> ForName(std::string_view name,
                                                        TLocaleCompareFlags flags = {});

  ~TLocaleCollator();
  TLocaleCollator(const TLocaleCollator&) = delete;
  TLocaleCollator& operator=(const TLocaleCollator&) = delete;

  // -1, 0 or 1.
  int Compare(std::u16string_view a, std::u16string_view b) const;
  // 8-bit text in the fixed code page (Windows-1252).
  int Compare(std::string_view a, std::string_view b) const;

  // Case mapping by the locale's rules (the Turkish dotted and dotless i, for instance).
  std::u16string UpperCase(std::u16string_view text) const;
  std::u16string LowerCase(std::u16string_view text) const;

  // The locale's name as the comparison library knows it ("" for the invariant locale).
  const std::string& LocaleName() const { return locale_; }
  const TLocaleCompareFlags& Flags() const { return flags_; }

 private:
  struct TCollatorHandle;
  TLocaleCollator(std::string locale, TLocaleCompareFlags flags, std::unique_ptr<TCollatorHandle> handle);
  static std::shared_ptr<const TLocaleCollator> Get(const std::string& locale, TLocaleCompareFlags flags);

  std::string locale_;
  TLocaleCompareFlags flags_;
  std::unique_ptr<TCollatorHandle> handle_;
};

// Whether the system can compare by the locale with this id.
bool IsValidLocaleId(uint32_t locale_id);
// The id of a locale name; 0 when the name is not a known locale.
uint32_t LocaleIdFromName(std::string_view name);
// The name of a locale id ("de_DE", "de_DE@collation=phonebook"); empty when unknown.
std::string LocaleNameFromId(uint32_t locale_id);
// The id of the locale the process was started in.
uint32_t DefaultLocaleId();
// Every locale the comparison supports, as (id, name), ordered by id.
std::vector<std::pair<uint32_t, std::string>> SupportedLocales();

// Comparison by code point: UTF-16 text by Unicode code point (surrogate pairs after U+FFFF's
// neighbours, not between them); 8-bit text by byte value. Ignoring case folds UTF-16 by the
// Unicode default case folding and 8-bit text by ASCII rules. -1, 0 or 1.
int CompareByCodePoint(std::u16string_view a, std::u16string_view b, bool ignore_case = false);
int CompareByCodePoint(std::string_view a, std::string_view b, bool ignore_case = false);

}  // namespace halvo

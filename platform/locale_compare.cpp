#include "platform/locale_compare.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/text.h"

namespace halvo {

struct TLocaleCollator::TCollatorHandle {
  UCollator* collator = nullptr;
  ~TCollatorHandle() {
    if (collator != nullptr) ucol_close(collator);
  }
};

namespace {

int Sign(int v) {
  return (v > 0) - (v < 0);
}

// ICU takes 32-bit lengths; a negative one would mean "up to the first NUL".
int32_t Length32(std::u16string_view text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) throw ELocaleError("Text too long to compare");
  return static_cast<int32_t>(text.size());
}

// The locale the process was started in. The C and POSIX locales express no preference; they
// are taken as US English, whose collation is the root one.
const std::string& DefaultIcuLocale() {
  static const std::string locale = [] {
    std::string name = uloc_getDefault();
    if (name.empty() || name.rfind("en_US_POSIX", 0) == 0 || name == "c") return std::string("en_US");
    return name;
  }();
  return locale;
}

bool ResolveId(uint32_t id, std::string& locale) {
  switch (id) {
    case kLocaleNeutral:
    case kLocaleUserDefault:
    case kLocaleSystemDefault:
      locale = DefaultIcuLocale();
      return true;
    case kLocaleInvariant:
      locale.clear();
      return true;
    default:
      break;
  }
  char buffer[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uloc_getLocaleForLCID(id, buffer, sizeof buffer, &status);
  if (U_FAILURE(status) || n <= 0 || n >= static_cast<int32_t>(sizeof buffer)) return false;
  locale.assign(buffer, n);
  return locale != "root";
}

bool ResolveName(std::string_view name, std::string& locale) {
  if (name.empty() || name.size() >= ULOC_FULLNAME_CAPACITY) return false;
  std::string text(name);
  char buffer[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n;
  if (text.find('-') != std::string::npos) {
    n = uloc_forLanguageTag(text.c_str(), buffer, sizeof buffer, nullptr, &status);
  } else {
    n = uloc_canonicalize(text.c_str(), buffer, sizeof buffer, &status);
  }
  if (U_FAILURE(status) || n <= 0 || n >= static_cast<int32_t>(sizeof buffer)) return false;
  locale.assign(buffer, n);
  // A name is known when it has a locale id: the form every stored locale takes.
  return uloc_getLCID(locale.c_str()) != 0;
}

std::string CacheKey(const std::string& locale, TLocaleCompareFlags f) {
  std::string key = locale;
  key += '|';
  for (bool b :
       {f.IgnoreCase, f.IgnoreNonSpace, f.IgnoreSymbols, f.IgnoreKanaType, f.IgnoreWidth, f.StringSort}) {
    key += b ? '1' : '0';
  }
  return key;
}

void Configure(UCollator* c, TLocaleCompareFlags f, UErrorCode& status) {
  // Case, width and kana type are differences of the third level, accents of the second.
  UCollationStrength strength = UCOL_TERTIARY;
  if (f.IgnoreCase || f.IgnoreKanaType || f.IgnoreWidth) strength = UCOL_SECONDARY;
  if (f.IgnoreNonSpace) strength = UCOL_PRIMARY;
  ucol_setStrength(c, strength);
  // Below the third level case would be lost with the rest; the case level keeps it alone.
  if (strength != UCOL_TERTIARY && !f.IgnoreCase) ucol_setAttribute(c, UCOL_CASE_LEVEL, UCOL_ON, &status);
  if (f.IgnoreSymbols) {
    ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, &status);
    ucol_setMaxVariable(c, UCOL_REORDER_CODE_CURRENCY, &status);
  }
  // Composed and decomposed forms of the same text compare equal.
  ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
}

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::u16string MapCase(CaseMap map, std::u16string_view text, const std::string& locale) {
  if (text.empty()) return {};
  std::u16string out(text.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = map(out.data(), Length32(out), text.data(), Length32(text), locale.c_str(), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(n, u'\0');
    status = U_ZERO_ERROR;
    n = map(out.data(), n, text.data(), Length32(text), locale.c_str(), &status);
  }
  if (U_FAILURE(status)) throw ELocaleError(std::string("Case mapping failed: ") + u_errorName(status));
  out.resize(n);
  return out;
}

}  // namespace

TLocaleCollator::TLocaleCollator(std::string locale, TLocaleCompareFlags flags,
                                 std::unique_ptr<TCollatorHandle> handle)
    : locale_(std::move(locale)), flags_(flags), handle_(std::move(handle)) {}

TLocaleCollator::~TLocaleCollator() = default;

std::shared_ptr<const TLocaleCollator> TLocaleCollator::Get(const std::string& locale,
                                                            TLocaleCompareFlags flags) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const TLocaleCollator>> cache;
  const std::string key = CacheKey(locale, flags);
  std::lock_guard lock(mutex);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;

  auto handle = std::make_unique<TCollatorHandle>();
  UErrorCode status = U_ZERO_ERROR;
  handle->collator = ucol_open(locale.c_str(), &status);
  if (U_SUCCESS(status)) Configure(handle->collator, flags, status);
  if (U_FAILURE(status)) {
    throw ELocaleError("Cannot open the collation of locale '" + locale + "': " + u_errorName(status));
  }
  std::shared_ptr<const TLocaleCollator> collator(new TLocaleCollator(locale, flags, std::move(handle)));
  cache.emplace(key, collator);
  return collator;
}

std::shared_ptr<const TLocaleCollator> TLocaleCollator::ForId(uint32_t locale_id, TLocaleCompareFlags flags) {
  std::string locale;
  if (!ResolveId(locale_id, locale)) throw ELocaleError("Invalid locale id:" + std::to_string(locale_id));
  return Get(locale, flags);
}

std::shared_ptr<const TLocaleCollator> TLocaleCollator::ForName(std::string_view name,
                                                                TLocaleCompareFlags flags) {
  std::string locale;
  if (!ResolveName(name, locale)) throw ELocaleError("Invalid collation name:" + std::string(name));
  return Get(locale, flags);
}

int TLocaleCollator::Compare(std::u16string_view a, std::u16string_view b) const {
  // ucol_strcoll only reads the collator, which makes concurrent use safe.
  return Sign(ucol_strcoll(handle_->collator, a.data(), Length32(a), b.data(), Length32(b)));
}

namespace {

// Windows-1252 text as UTF-16 in a buffer reused by the thread. Outside 0x80..0x9F every byte is
// the code point of the same value, so only text with those bytes needs the full conversion.
std::u16string_view Widen(std::string_view text, std::u16string& buffer) {
  buffer.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80 && byte <= 0x9F) {
      buffer = AnsiToUtf16(text);
      break;
    }
    buffer[i] = byte;
  }
  return buffer;
}

}  // namespace

int TLocaleCollator::Compare(std::string_view a, std::string_view b) const {
  thread_local std::u16string wide_a, wide_b;
  return Compare(Widen(a, wide_a), Widen(b, wide_b));
}

std::u16string TLocaleCollator::UpperCase(std::u16string_view text) const {
  return MapCase(u_strToUpper, text, locale_);
}

std::u16string TLocaleCollator::LowerCase(std::u16string_view text) const {
  return MapCase(u_strToLower, text, locale_);
}

bool IsValidLocaleId(uint32_t locale_id) {
  std::string locale;
  return ResolveId(locale_id, locale);
}

uint32_t LocaleIdFromName(std::string_view name) {
  std::string locale;
  if (!ResolveName(name, locale)) return 0;
  return uloc_getLCID(locale.c_str());
}

std::string LocaleNameFromId(uint32_t locale_id) {
  std::string locale;
  if (!ResolveId(locale_id, locale)) return {};
  return locale;
}

uint32_t DefaultLocaleId() {
  uint32_t id = uloc_getLCID(DefaultIcuLocale().c_str());
  return id != 0 ? id : 0x0409;
}

std::vector<std::pair<uint32_t, std::string>> SupportedLocales() {
  std::map<uint32_t, std::string> by_id;
  // Every locale, not only those with collation rules of their own: de_DE compares as de.
  int32_t count = uloc_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    const char* name = uloc_getAvailable(i);
    uint32_t id = uloc_getLCID(name);
    if (id != 0) by_id.emplace(id, name);
  }
  return {by_id.begin(), by_id.end()};
}

int CompareByCodePoint(std::u16string_view a, std::u16string_view b, bool ignore_case) {
  const int32_t la = Length32(a);
  const int32_t lb = Length32(b);
  if (!ignore_case) return Sign(u_strCompare(a.data(), la, b.data(), lb, true));
  UErrorCode status = U_ZERO_ERROR;
  return Sign(u_strCaseCompare(a.data(), la, b.data(), lb, U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER,
                               &status));
}

int CompareByCodePoint(std::string_view a, std::string_view b, bool ignore_case) {
  if (ignore_case) return Sign(CompareText(a, b));
  return Sign(a.compare(b));
}

}  // namespace halvo

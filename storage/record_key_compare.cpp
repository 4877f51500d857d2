#include "storage/record_key_compare.h"

#include <string>
#include <string_view>

#include "platform/byte_order.h"
#include "storage/engine_error.h"
#include "storage/field_compare.h"

namespace halvo {

namespace {

using T = ThvFieldType;

bool IsNarrowText(ThvFieldType type) {
  return type == T::hvtChar || type == T::hvtShortString || type == T::hvtNullString;
}

std::string_view NarrowText(ThvFieldType type, const uint8_t* p, int32_t length) {
  const char* chars = reinterpret_cast<const char*>(p);
  size_t capacity = static_cast<size_t>(length);
  if (type == T::hvtChar) return std::string_view(chars, 1);
  if (type == T::hvtShortString) return std::string_view(chars + 1, std::min<size_t>(p[0], capacity - 1));
  size_t n = 0;
  while (n < capacity && p[n] != 0) ++n;
  return std::string_view(chars, n);
}

std::u16string WideText(ThvFieldType type, const uint8_t* p, int32_t length) {
  std::u16string text;
  size_t units = type == T::hvtWideChar ? 1 : static_cast<size_t>(length) / 2;
  for (size_t i = 0; i < units; ++i) {
    char16_t c = GetU16(p + 2 * i);
    if (c == 0 && type != T::hvtWideChar) break;
    text.push_back(c);
  }
  return text;
}

TLocaleCompareFlags FlagsOf(const ThvLocaleDescriptor& locale, bool ignore_case) {
  // The descriptor's five flags in their stored order: kana type, non-space, symbols, width, string sort.
  TLocaleCompareFlags flags;
  flags.IgnoreCase = ignore_case;
  flags.IgnoreKanaType = locale.flags[0];
  flags.IgnoreNonSpace = locale.flags[1];
  flags.IgnoreSymbols = locale.flags[2];
  flags.IgnoreWidth = locale.flags[3];
  flags.StringSort = locale.flags[4];
  return flags;
}

}  // namespace

TRecordKeyComparer::TRecordKeyComparer(const ThvDataDictionary& dictionary, const ThvKeyDescriptor& key)
    : dictionary_(dictionary) {
  for (const ThvKeyFieldDescriptor& kf : key.fields) {
    if (kf.field < 0 || kf.field >= dictionary.FieldCount())
      throw EhvBaseException(hverr::kInvalidFieldDescriptor, Format("Key field names no field: %d", kf.field));
    const ThvFieldDescriptor& field = dictionary.Field(kf.field);
    TKeyField k{kf.field, field.type, field.length, kf.ascending, true, kf.ignore_case, nullptr};
    if (kf.null_behaviour == "nbBottom") k.null_first = false;
    else if (kf.null_behaviour == "nbAsAscend") k.null_first = kf.ascending;
    bool text = IsNarrowText(field.type) || field.type == T::hvtWideString || field.type == T::hvtWideChar;
    // A shorter override length compares only the key's prefix of the text, as the key would hold it.
    if (text && kf.override_length_bytes > 0 && kf.override_length_bytes < field.length)
      k.length = kf.override_length_bytes;
    const std::optional<ThvLocaleDescriptor>& locale = kf.ext_locale ? kf.ext_locale : kf.locale;
    if (text && locale) {
      try {
        k.collator = TLocaleCollator::ForId(static_cast<uint32_t>(locale->locale_id), FlagsOf(*locale, kf.ignore_case));
      } catch (const ELocaleError& e) {
        throw EhvBaseException(hverr::kInvalidDescriptor, e.what());
      }
    }
    fields_.push_back(k);
  }
}

int TRecordKeyComparer::CompareValues(const TKeyField& key, const uint8_t* a, const uint8_t* b) const {
  if (!key.collator) return CompareFieldValues(key.type, key.length, a, b, key.ignore_case);
  if (IsNarrowText(key.type))
    return key.collator->Compare(NarrowText(key.type, a, key.length), NarrowText(key.type, b, key.length));
  return key.collator->Compare(WideText(key.type, a, key.length), WideText(key.type, b, key.length));
}

int TRecordKeyComparer::Compare(const uint8_t* a, const uint8_t* b) const {
  for (const TKeyField& key : fields_) {
    bool null_a = dictionary_.IsNull(a, key.field), null_b = dictionary_.IsNull(b, key.field);
    if (null_a || null_b) {
      if (null_a && null_b) continue;
      return null_a == key.null_first ? -1 : 1;
    }
    const uint8_t* pa = dictionary_.FieldData(a, key.field);
    const uint8_t* pb = dictionary_.FieldData(b, key.field);
    int order = CompareValues(key, pa, pb);
    if (order != 0) return key.ascending ? order : -order;
  }
  return 0;
}

}  // namespace halvo

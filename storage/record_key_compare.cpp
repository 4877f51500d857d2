/*
 * Orders two record images by the fields of an index key. TRecordKeyComparer turns each key field
 * descriptor into a TKeyFieldOrder once, with its length, direction, null rule and collator
 * settled, so a comparison looks up no descriptors or locales. Compare then takes the fields in
 * key order, settles nulls first and compares values only when both sides have one. Direction is
 * applied inside CompareValues, while the place of nulls is fixed by the constructor.
 */
#include "storage/record_key_compare.h"

#include <algorithm>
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

// The view points into the record image and is valid only as long as that image is. The length
// given may be shorter than the field, which is how overrides and prefixes cut the text.
std::string_view NarrowText(ThvFieldType type, const uint8_t* p, int32_t length) {
  const char* chars = reinterpret_cast<const char*>(p);
  size_t capacity = static_cast<size_t>(length);
  if (type == T::hvtChar) return std::string_view(chars, 1);
  // The first byte is the character count. It is capped by the bytes that follow it: with length
  // 11 a count of 200 still gives 10 characters.
  if (type == T::hvtShortString) return std::string_view(chars + 1, std::min<size_t>(p[0], capacity - 1));
  size_t n = 0;
  while (n < capacity && p[n] != 0) ++n;
  return std::string_view(chars, n);
}

// Copies unit by unit because GetU16 reads the stored byte order at any alignment. An odd last
// byte is dropped: 7 bytes give 3 units.
std::u16string WideText(ThvFieldType type, const uint8_t* p, int32_t length) {
  std::u16string text;
  size_t units = type == T::hvtWideChar ? 1 : static_cast<size_t>(length) / 2;
  for (size_t i = 0; i < units; ++i) {
    char16_t c = GetU16(p + 2 * i);
    // A zero ends a string, but in a single wide character it is the value itself and is kept.
    if (c == 0 && type != T::hvtWideChar) break;
    text.push_back(c);
  }
  return text;
}

TLocaleCompareFlags FlagsOf(const ThvLocaleDescriptor& locale, bool ignore_case) {
  // The descriptor's five flags in their stored order: kana type, non-space, symbols, width, string sort.
  TLocaleCompareFlags flags;
  // Case comes from the key field, not from the locale's own flags.
  flags.IgnoreCase = ignore_case;
  flags.IgnoreKanaType = locale.flags[0];
  flags.IgnoreNonSpace = locale.flags[1];
  flags.IgnoreSymbols = locale.flags[2];
  flags.IgnoreWidth = locale.flags[3];
  flags.StringSort = locale.flags[4];
  return flags;
}

}  // namespace

// Single characters and non-text fields ignore overrides. A byte override wins over a character
// override.
int32_t KeyFieldLength(const ThvFieldDescriptor& field, const ThvKeyFieldDescriptor& key_field) {
  if (!IsTextFieldType(field.type) || field.type == T::hvtChar || field.type == T::hvtWideChar) return field.length;
  int64_t length = field.length;
  if (key_field.override_length_bytes > 0) {
    length = key_field.override_length_bytes;
  } else if (key_field.override_length_chars > 0) {
    int64_t chars = key_field.override_length_chars;
    // An override of 10 characters takes 11 bytes in a short string, with its count byte, 20 in a
    // wide string and 10 in a null-terminated one. The final minimum keeps a longer override from
    // reading past the field.
    length = field.type == T::hvtShortString ? chars + 1 : (field.type == T::hvtWideString ? 2 * chars : chars);
  }
  return static_cast<int32_t>(std::min<int64_t>(length, field.length));
}

bool IsTextFieldType(ThvFieldType type) {
  return IsNarrowText(type) || type == T::hvtWideString || type == T::hvtWideChar;
}

TKeyFieldOrder::TKeyFieldOrder(const ThvBaseTableDescriptor& dictionary, const ThvKeyFieldDescriptor& kf) {
  if (kf.field < 0 || kf.field >= dictionary.FieldCount())
    throw EhvBaseException(hverr::kInvalidFieldDescriptor, Format("Key field names no field: %d", kf.field));
  const ThvFieldDescriptor& field = dictionary.Field(kf.field);
  field_ = kf.field;
  type_ = field.type;
  length_ = KeyFieldLength(field, kf);
  ascending_ = kf.ascending;
  ignore_case_ = kf.ignore_case;
  // Any other behaviour leaves null_first_ at its default of true.
  if (kf.null_behaviour == "nbBottom") null_first_ = false;
  else if (kf.null_behaviour == "nbAsAscend") null_first_ = kf.ascending;
  // The extended locale replaces the plain one entirely; their settings are not merged.
  const std::optional<ThvLocaleDescriptor>& locale = kf.ext_locale ? kf.ext_locale : kf.locale;
  if (IsTextFieldType(field.type) && locale) {
    try {
      collator_ = TLocaleCollator::ForId(static_cast<uint32_t>(locale->locale_id), FlagsOf(*locale, kf.ignore_case));
    } catch (const ELocaleError& e) {
      throw EhvBaseException(hverr::kInvalidDescriptor, e.what());
    }
  }
}

int TKeyFieldOrder::CompareValues(const uint8_t* a, const uint8_t* b, int chars) const {
  int32_t length = length_;
  if (chars >= 0 && IsTextFieldType(type_)) {
    // A prefix of the text: the bytes that hold its first chars characters.
    if (type_ == T::hvtChar || type_ == T::hvtWideChar) {
      // A single character is compared whole for any prefix of one or more.
      if (chars == 0) return 0;
    } else {
      // For chars = 3 this is 4, 6 or 3 bytes. The 64-bit doubling keeps a large count from
      // overflowing before the minimum is taken.
      int64_t bytes = type_ == T::hvtShortString ? chars + 1 : (type_ == T::hvtWideString ? 2 * int64_t{chars} : chars);
      length = static_cast<int32_t>(std::min<int64_t>(bytes, length));
      // An empty prefix matches everything, so the values count as equal.
      if (length == 0 || (type_ == T::hvtShortString && length == 1)) return 0;
    }
  }
  int order;
  // Without a collator the case rule is passed along here; with one it is already part of the
  // collator's flags.
  if (!collator_) order = CompareFieldValues(type_, length, a, b, ignore_case_);
  else if (IsNarrowText(type_)) order = collator_->Compare(NarrowText(type_, a, length), NarrowText(type_, b, length));
  else order = collator_->Compare(WideText(type_, a, length), WideText(type_, b, length));
  return ascending_ ? order : -order;
}

TRecordKeyComparer::TRecordKeyComparer(const ThvBaseTableDescriptor& dictionary, const ThvKeyDescriptor& key)
    : dictionary_(dictionary) {
  for (const ThvKeyFieldDescriptor& kf : key.fields) fields_.emplace_back(dictionary, kf);
}

int TRecordKeyComparer::Compare(const uint8_t* a, const uint8_t* b) const {
  for (const TKeyFieldOrder& key : fields_) {
    bool null_a = dictionary_.IsNull(a, key.Field()), null_b = dictionary_.IsNull(b, key.Field());
    // The data of a null field is never compared. The null order is returned as it is, not
    // reversed for a descending field, because null_first_ already allows for direction where the
    // rule asks for it.
    if (null_a || null_b) {
      int order = key.CompareNulls(null_a, null_b);
      if (order != 0) return order;
      continue;
    }
    int order = key.CompareValues(dictionary_.FieldData(a, key.Field()), dictionary_.FieldData(b, key.Field()));
    if (order != 0) return order;
  }
  return 0;
}

}  // namespace halvo

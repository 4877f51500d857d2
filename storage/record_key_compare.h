// Ordering of two record images by the key fields of an index, by the key comparison rules: key
// fields in order, the first difference decides; two nulls are equal; a null goes before a value for
// nbTop (and the filter behaviours, which do not exclude anything from an ordering), after it for
// nbBottom, and for nbAsAscend before in an ascending and after in a descending field; values compare
// by type (text byte-wise, ignoring ASCII case for an ignore-case text key field, or through the
// locale's collation when the key field has a locale), and a descending field reverses that result.
// Record references play no part.
//
// TKeyFieldOrder is the rule of one key field; the key engines compare stored keys with it too.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/locale_compare.h"
#include "storage/data_dictionary.h"

namespace halvo {

// The bytes a key field takes in a key: the field's length, or the shorter override of the key field
// descriptor (in bytes, else in characters) for text fields.
int32_t KeyFieldLength(const ThvFieldDescriptor& field, const ThvKeyFieldDescriptor& key_field);
bool IsTextFieldType(ThvFieldType type);

class TKeyFieldOrder {
 public:
  // Raises EhvBaseException 10001 for a key field that names no field of the dictionary and 10004
  // for a locale the system cannot compare by.
  TKeyFieldOrder(const ThvBaseTableDescriptor& dictionary, const ThvKeyFieldDescriptor& key_field);

  // The order of a null against a value, or of two nulls (0); requires null_a || null_b.
  int CompareNulls(bool null_a, bool null_b) const {
    if (null_a && null_b) return 0;
    return null_a == null_first_ ? -1 : 1;
  }
  // Two non-null values of Length() bytes in the record encoding, the direction applied. With
  // chars >= 0 only the first chars characters of a text take part.
  int CompareValues(const uint8_t* a, const uint8_t* b, int chars = -1) const;

  int Field() const { return field_; }
  ThvFieldType Type() const { return type_; }
  int32_t Length() const { return length_; }
  bool Ascending() const { return ascending_; }

 private:
  int field_;
  ThvFieldType type_;
  int32_t length_;  // bytes compared: the field's length or the key field's shorter override
  bool ascending_;
  bool null_first_ = true;
  bool ignore_case_;
  std::shared_ptr<const TLocaleCollator> collator_;  // null: no locale
};

class TRecordKeyComparer {
 public:
  // Raises as TKeyFieldOrder. The dictionary must outlive the comparer.
  TRecordKeyComparer(const ThvBaseTableDescriptor& dictionary, const ThvKeyDescriptor& key);
  // <0, 0 or >0.
  int Compare(const uint8_t* a, const uint8_t* b) const;

 private:
  const ThvBaseTableDescriptor& dictionary_;
  std::vector<TKeyFieldOrder> fields_;
};

}  // namespace halvo

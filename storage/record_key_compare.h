// Ordering of two record images by the key fields of an index, by the key comparison rules: key
// fields in order, the first difference decides; two nulls are equal; a null goes before a value for
// nbTop (and the filter behaviours, which do not exclude anything from an ordering), after it for
// nbBottom, and for nbAsAscend before in an ascending and after in a descending field; values compare
// by type (text byte-wise, ignoring ASCII case for an ignore-case text key field, or through the
// locale's collation when the key field has a locale), and a descending field reverses that result.
// Record references play no part.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/locale_compare.h"
#include "storage/data_dictionary.h"

namespace halvo {

class TRecordKeyComparer {
 public:
  // Raises EhvBaseException 10001 for a key field that names no field of the dictionary and 10004
  // for a locale the system cannot compare by. The dictionary must outlive the comparer.
  TRecordKeyComparer(const ThvDataDictionary& dictionary, const ThvKeyDescriptor& key);
  // <0, 0 or >0.
  int Compare(const uint8_t* a, const uint8_t* b) const;

 private:
  struct TKeyField {
    int field;
    ThvFieldType type;
    int32_t length;  // bytes compared: the field's length or the key field's shorter override
    bool ascending;
    bool null_first;
    bool ignore_case;
    std::shared_ptr<const TLocaleCollator> collator;  // null: no locale
  };
  int CompareValues(const TKeyField& key, const uint8_t* a, const uint8_t* b) const;

  const ThvDataDictionary& dictionary_;
  std::vector<TKeyField> fields_;
};

}  // namespace halvo

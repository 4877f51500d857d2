// Field values to and from the platform's variants, in the record encodings of field_values.h. A null
// variant sets the field's null flag; reading a null field gives a null variant. Interval and BLOB
// fields hold no value of their own here and are refused with 10002.
#pragma once

#include <cstdint>

#include "platform/variant.h"
#include "storage/data_dictionary.h"

namespace halvo {

// Raises 9985 for a number outside the field's range, and for text that does not fit a string field
// (unless cut_text) "Source string data is too wide for the target field (%d)" or, for wide strings,
// "Source string data is too wide (%d) for the target field (%d)".
void PutFieldValue(const ThvBaseTableDescriptor& dictionary, uint8_t* record, int field, const Variant& value,
                   bool cut_text = false);
Variant GetFieldValue(const ThvBaseTableDescriptor& dictionary, const uint8_t* record, int field);

}  // namespace halvo

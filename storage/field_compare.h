// Ordering of two non-null field values in their record encoding, by the field's type: numbers by
// value, dates and times by their numbers, strings by their characters (optionally ignoring ASCII
// case), byte arrays and GUIDs by their bytes. Returns <0, 0 or >0.
#pragma once

#include <cstdint>

#include "storage/field_types.h"

namespace halvo {

int CompareFieldValues(ThvFieldType type, int32_t length, const uint8_t* a, const uint8_t* b, bool ignore_case = false);

}  // namespace halvo

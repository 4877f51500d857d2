/*
 * Turns field type and kind numbers into their stored names and back, and picks out the blob and
 * text types. Both name tables are indexed directly by the enumerator's number, and the reverse
 * lookups scan a table and cast the matching index back to the enumerator. A type name that
 * matches nothing gives nullopt, so the caller can tell it from a real "Unknown".
 */
#include "platform/db/field_type.h"

#include <array>

namespace halvo {

namespace {

// Position is the key: LargeInt must stay at index 25 because ftLargeint is 25. The spelling may
// differ from the enumerator's, as SQLTimeStamp does for ftTimeStamp.
constexpr std::array<std::string_view, kFieldTypeCount> kTypeNames = {
    "Unknown",    "String",     "SmallInt",    "Integer",  "Word",       "Boolean",   "Float",
    "Currency",   "BCD",        "Date",        "Time",     "DateTime",   "Bytes",     "VarBytes",
    "AutoInc",    "Blob",       "Memo",        "Graphic",  "FmtMemo",    "ParadoxOle", "dBaseOle",
    "TypedBinary", "Cursor",    "FixedChar",   "WideString", "LargeInt", "ADT",       "Array",
    "Reference",  "DataSet",    "HugeBlob",    "HugeClob", "Variant",    "Interface", "Dispatch",
    "Guid",       "SQLTimeStamp", "FMTBcdField"};

constexpr std::array<std::string_view, 5> kKindNames = {"Data", "Calculated", "Lookup", "InternalCalc",
                                                        "Aggregate"};

}  // namespace

std::string_view FieldTypeName(TFieldType type) {
  // A number past the table, such as 38, reads as "Unknown" instead of indexing out of range.
  return type < kFieldTypeCount ? kTypeNames[type] : kTypeNames[ftUnknown];
}

std::optional<TFieldType> FieldTypeByName(std::string_view name) {
  for (int i = 0; i < kFieldTypeCount; ++i) {
    if (kTypeNames[i] == name) return static_cast<TFieldType>(i);
  }
  return std::nullopt;
}

bool IsBlobFieldType(TFieldType type) {
  switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftHugeBlob:
    case ftHugeClob:
      return true;
    default:
      return false;
  }
}

bool IsStringFieldType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftGuid;
}

// Requires one of the five declared kinds, as the number indexes the table directly.
std::string_view FieldKindName(TFieldKind kind) { return kKindNames[static_cast<int>(kind)]; }

TFieldKind FieldKindByName(std::string_view name) {
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<TFieldKind>(i);
  }
  return TFieldKind::fkData;
}

}  // namespace halvo

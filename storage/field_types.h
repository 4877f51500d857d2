// The engine's column types (ThvFieldType) with their names and the rules that normalise a field's
// units and decimals and give its length in the record image.
#pragma once

#include <cstdint>
#include <string>

namespace halvo {

enum class ThvFieldType : uint8_t {
  hvtBoolean, hvtChar, hvtWideChar, hvtByte, hvtWord16, hvtWord32, hvtInt8, hvtInt16, hvtInt32, hvtInt64,
  hvtAutoInc, hvtSingle, hvtDouble, hvtExtended, hvtCurrency, hvtDate, hvtTime, hvtDateTime, hvtInterval,
  hvtBLOB, hvtBLOBMemo, hvtBLOBGraphic, hvtByteArray, hvtShortString, hvtNullString, hvtWideString, hvtRecRev,
  hvtGUID, hvtBCD, hvtBLOBWideMemo, hvtFmtBCD,
};
constexpr int kFieldTypeCount = 31;

struct ThvFieldTypeInfo {
  const char* stored_name;   // "hvtInt32"
  const char* display_name;  // "Int32"
  const char* sql_name;      // "INTEGER"; "" when the type has none
};

const ThvFieldTypeInfo& FieldTypeInfo(ThvFieldType type);
// The type of a stored name; false when no type has it.
bool FieldTypeFromStoredName(const std::string& name, ThvFieldType& type);
bool IsBlobType(ThvFieldType type);
// Types that need dictionary version 3.
bool NeedsVersion3(ThvFieldType type);

// A field's units, decimals and required flag as the type rules make them, and its record length.
struct ThvNormalizedField {
  int32_t units;
  int32_t decimals;
  bool required;
  int32_t length;
};
// Raises EhvDataDictionaryException 10001 "Units must be > 0" for byte arrays and strings without units.
ThvNormalizedField NormalizeField(ThvFieldType type, int32_t units, int32_t decimals, bool required);

}  // namespace halvo

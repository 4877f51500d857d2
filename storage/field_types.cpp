/*
 * Keeps one table row per column type and derives, from a type and the units and decimals asked
 * for, the shape and byte length of its field in the record image. Lookup by type indexes the
 * table directly and lookup by stored name scans it, so both rest on the rows standing in enum
 * order. NormalizeField mostly replaces unusable numbers silently; it throws for an unknown type
 * and for units that a byte array or string cannot use.
 */
#include "storage/field_types.h"

#include <algorithm>

#include "storage/engine_error.h"

namespace halvo {

namespace {

// A row's position is its enum value, so a new type needs its row at the matching place and
// kFieldTypeCount raised with it. Rows left out at the end would hold null names, which the string
// comparison in FieldTypeFromStoredName cannot take.
constexpr ThvFieldTypeInfo kTypes[kFieldTypeCount] = {
    {"hvtBoolean", "Boolean", "BOOLEAN"},
    {"hvtChar", "Char", "SINGLECHAR"},
    {"hvtWideChar", "Wide Char", "NSINGLECHAR"},
    {"hvtByte", "Byte", "BYTE"},
    {"hvtWord16", "Word16", "WORD"},
    {"hvtWord32", "Word32", "DWORD"},
    {"hvtInt8", "Int8", "SHORTINT"},
    {"hvtInt16", "Int16", "SMALLINT"},
    {"hvtInt32", "Int32", "INTEGER"},
    {"hvtInt64", "Int64", "BIGINT"},
    {"hvtAutoInc", "AutoInc", "AUTOINC"},
    {"hvtSingle", "Single", "FLOAT"},
    {"hvtDouble", "Double", "DOUBLE PRECISION"},
    {"hvtExtended", "Extended", "EXTENDED"},
    {"hvtCurrency", "Currency", "MONEY"},
    {"hvtDate", "Date", "DATE"},
    {"hvtTime", "Time", "TIME"},
    {"hvtDateTime", "DateTime", "TIMESTAMP"},
    {"hvtInterval", "Interval", ""},
    {"hvtBLOB", "BLOB", "BINARY LARGE OBJECT"},
    {"hvtBLOBMemo", "BLOB Memo", "CHARACTER LARGE OBJECT"},
    {"hvtBLOBGraphic", "BLOB Graphic", "IMAGE"},
    {"hvtByteArray", "Byte Array", "BYTEARRAY"},
    {"hvtShortString", "ShortString", "SHORTSTRING"},
    {"hvtNullString", "NullString", "CHARACTER"},
    {"hvtWideString", "WideString", "NATIONAL CHARACTER"},
    {"hvtRecRev", "RecRev", "RECREV"},
    {"hvtGUID", "GUID", "GUID"},
    {"hvtBCD", "BCD", "DECIMAL"},
    {"hvtBLOBWideMemo", "BLOB Wide Memo", "NATIONAL CHARACTER LARGE OBJECT"},
    {"hvtFmtBCD", "Formatted BCD", "DECIMAL"},
};

// An unusable value is replaced, not clamped: for a 16-bit type, units of 0 or 7 both become 5,
// while 3 stays 3.
int32_t InRangeOr(int32_t units, int32_t high, int32_t fallback) { return units >= 1 && units <= high ? units : fallback; }

// Currency and BCD: decimals 0..4 (else 4); units above decimals and at most decimals + 16.
void NormalizeMoney(int32_t& units, int32_t& decimals) {
  // Decimals are settled first because both limits on units come from them. Units 30 with 2
  // decimals become 18; units 2 with 2 decimals become 3, which leaves one integer digit.
  if (decimals < 0 || decimals > 4) decimals = 4;
  if (units <= 0 || units > decimals + 16) units = decimals + 16;
  if (units <= decimals) units = decimals + 1;
}

}  // namespace

const ThvFieldTypeInfo& FieldTypeInfo(ThvFieldType type) {
  auto index = static_cast<size_t>(type);
  if (index >= kFieldTypeCount) throw EhvDataDictionaryException(hverr::kInvalidFieldType);
  return kTypes[index];
}

// The match is exact, case included, and type is left untouched when the result is false.
bool FieldTypeFromStoredName(const std::string& name, ThvFieldType& type) {
  for (int i = 0; i < kFieldTypeCount; ++i)
    if (name == kTypes[i].stored_name) {
      type = static_cast<ThvFieldType>(i);
      return true;
    }
  return false;
}

bool IsBlobType(ThvFieldType type) {
  return type == ThvFieldType::hvtBLOB || type == ThvFieldType::hvtBLOBMemo || type == ThvFieldType::hvtBLOBGraphic ||
         type == ThvFieldType::hvtBLOBWideMemo;
}

bool NeedsVersion3(ThvFieldType type) {
  return type == ThvFieldType::hvtGUID || type == ThvFieldType::hvtBCD || type == ThvFieldType::hvtFmtBCD;
}

ThvNormalizedField NormalizeField(ThvFieldType type, int32_t units, int32_t decimals, bool required) {
  using T = ThvFieldType;
  // Single, double and extended fields keep the units and decimals given here, as their cases set
  // only the length.
  ThvNormalizedField f{units, decimals, required, 0};
  auto fixed = [&](int32_t u, int32_t length) {
    f.units = u;
    f.decimals = 0;
    f.length = length;
  };
  auto need_units = [&] {
    if (units <= 0) throw EhvDataDictionaryException(hverr::kInvalidFieldDescriptor, "Units must be > 0");
    // No record reaches this size (a block holds at most 65536 bytes); the bound keeps lengths in range.
    if (units > 65535) throw EhvDataDictionaryException(hverr::kInvalidFieldDescriptor, "Units must be <= 65535");
  };
  switch (type) {
    case T::hvtBoolean: fixed(0, 1); break;
    case T::hvtChar: fixed(1, 1); break;
    case T::hvtWideChar: fixed(1, 2); break;
    case T::hvtByte: case T::hvtInt8: fixed(InRangeOr(units, 3, 3), 1); break;
    case T::hvtWord16: case T::hvtInt16: fixed(InRangeOr(units, 5, 5), 2); break;
    case T::hvtWord32: case T::hvtInt32: fixed(InRangeOr(units, 10, 10), 4); break;
    case T::hvtInt64: fixed(InRangeOr(units, 20, 20), 8); break;
    case T::hvtAutoInc: case T::hvtRecRev:
      fixed(10, 4);
      f.required = false;
      break;
    case T::hvtSingle: f.length = 4; break;
    case T::hvtDouble: f.length = 8; break;
    case T::hvtExtended: f.length = 10; break;
    case T::hvtCurrency: case T::hvtBCD:
      NormalizeMoney(f.units, f.decimals);
      f.length = 8;
      break;
    case T::hvtDate: case T::hvtTime: fixed(0, 4); break;
    case T::hvtDateTime: case T::hvtInterval: fixed(0, 8); break;
    case T::hvtBLOB: case T::hvtBLOBMemo: case T::hvtBLOBGraphic: case T::hvtBLOBWideMemo: fixed(0, 8); break;
    case T::hvtGUID: fixed(0, 16); break;
    case T::hvtByteArray:
      need_units();
      fixed(units, units);
      break;
    case T::hvtShortString:
      need_units();
      // Units of 300 become 255 with a length of 256. Decimals act only as a flag: any positive
      // number becomes the units.
      f.units = std::min(units, 255);
      f.decimals = decimals > 0 ? f.units : 0;
      f.length = f.units + 1;
      break;
    case T::hvtNullString:
      need_units();
      f.decimals = decimals > 0 ? units : 0;
      f.length = units + 1;
      break;
    case T::hvtWideString:
      need_units();
      f.decimals = decimals > 0 ? units : 0;
      f.length = units * 2 + 2;
      break;
    case T::hvtFmtBCD:
      // At most 63 decimals leave an integer digit within 64 units and fit the six bits PackFmtBcd
      // stores them in. Units 5 with 2 decimals take 3 digit bytes plus 2 header bytes, so the
      // length is 5.
      if (f.decimals < 0 || f.decimals > 63) f.decimals = std::clamp(f.decimals, 0, 63);
      if (f.units > 64) f.units = 64;
      if (f.units <= f.decimals) f.units = std::min(64, f.decimals + 1);
      f.length = (f.units + 1) / 2 + 2;
      break;
    default:
      throw EhvDataDictionaryException(hverr::kInvalidFieldType);
  }
  return f;
}

}  // namespace halvo

// The field type vocabulary shared by datasets, their streams, parameters and SQL metadata.
//
// The numbers are part of stored and transmitted data: a dataset stream names a column type by the
// name at its number, so neither the order nor the names may change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo {

enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftHugeBlob = 30,
  ftHugeClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
};

inline constexpr int kFieldTypeCount = 38;

// The stored name of a field type ("String", "SmallInt", ... "FMTBcdField").
std::string_view FieldTypeName(TFieldType type);
// The type whose stored name is name (compared exactly), or nothing.
std::optional<TFieldType> FieldTypeByName(std::string_view name);

// Types whose values are kept as a byte sequence of variable length outside the fixed record.
bool IsBlobFieldType(TFieldType type);
// Text types whose size counts characters.
bool IsStringFieldType(TFieldType type);

enum class TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

// "Data", "Calculated", "Lookup", "InternalCalc", "Aggregate".
std::string_view FieldKindName(TFieldKind kind);
// The kind of that name; an unknown name reads as fkData.
TFieldKind FieldKindByName(std::string_view name);

// How a resolver may use a column: part of the key, written in updates, used in where clauses,
// hidden from clients.
enum TProviderFlag : uint8_t { pfInUpdate = 1, pfInWhere = 2, pfInKey = 4, pfHidden = 8 };
using TProviderFlags = uint8_t;
inline constexpr TProviderFlags kDefaultProviderFlags = pfInUpdate | pfInWhere;

}  // namespace halvo

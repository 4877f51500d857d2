// Variant: one tagged value of the platform's variant kinds.
//
// The kind codes are those that travel on the wire: empty 0, null 1, Smallint 2, Integer 3,
// Single 4, Double 5, Currency 6 (int64 in units of 1/10000), Date 7 (TDateTime), OleStr 8 (wide,
// UTF-16), Boolean 11, Variant 12 (array element kind), ShortInt 16, Byte 17, Word 18, LongWord 19,
// Int64 20, String 256 (8-bit, raw bytes); varArray (0x2000) added to an element kind marks a
// one-dimensional array with low and high bounds. Custom kinds get dynamic codes from 0x10F on when
// their type is registered (RegisterCustomVariantType).
//
// Scalars live inside the value without heap memory; strings are held by value; arrays are shared
// between copies and copied on the first write through one of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "platform/exception.h"

namespace halvo {

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varString = 0x0100;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType kFirstCustomVarType = 0x010F;

class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// "Could not convert variant of type (X) into type (Y)": the value does not fit the kind asked for.
class EVariantTypeCastError : public EVariantError {
 public:
  EVariantTypeCastError(TVarType source, TVarType target);
  EVariantTypeCastError(const std::string& message) : EVariantError(message) {}
};

// A number outside the range of the kind asked for; a conversion error too.
class EVariantOverflowError : public EVariantTypeCastError {
 public:
  using EVariantTypeCastError::EVariantTypeCastError;
};

// An operation the value's kind does not support (indexing a scalar, comparing custom values
// whose type cannot compare).
class EVariantInvalidOpError : public EVariantError {
 public:
  EVariantInvalidOpError() : EVariantError("Invalid variant operation") {}
  using EVariantError::EVariantError;
};

class EVariantBadIndexError : public EVariantError {
 public:
  EVariantBadIndexError() : EVariantError("Variant or safe array index out of bounds") {}
};

class EVariantArrayCreateError : public EVariantError {
 public:
  EVariantArrayCreateError() : EVariantError("Error creating variant or safe array") {}
};

// The payload of a custom value; its custom type gives the two slots their meaning.
struct TCustomVarData {
  void* Pointer = nullptr;
  int64_t Value = 0;
};

class Variant;

// A custom variant kind. Registered once per process; the registry owns it until the process ends,
// so values may hold a plain pointer to their type.
class TCustomVariantType {
 public:
  explicit TCustomVariantType(std::string name) : name_(std::move(name)) {}
  virtual ~TCustomVariantType() = default;
  TCustomVariantType(const TCustomVariantType&) = delete;
  TCustomVariantType& operator=(const TCustomVariantType&) = delete;

  TVarType VarType() const { return var_type_; }
  const std::string& Name() const { return name_; }

  virtual void Copy(TCustomVarData& dest, const TCustomVarData& source) const = 0;
  virtual void Clear(TCustomVarData& data) const = 0;
  // Converts a value of this kind to a standard kind; by default raises EVariantTypeCastError.
  virtual Variant CastTo(const Variant& source, TVarType target) const;
  // Converts a value of another kind to this kind; by default raises EVariantTypeCastError.
  virtual Variant CastFrom(const Variant& source) const;
  // <0, 0, >0 for two values of this kind; by default raises EVariantInvalidOpError.
  virtual int Compare(const Variant& left, const Variant& right) const;

 private:
  friend TVarType RegisterCustomVariantType(std::unique_ptr<TCustomVariantType> type);
  std::string name_;
  TVarType var_type_ = 0;
};

// Gives the type the next free code and keeps it for the life of the process.
TVarType RegisterCustomVariantType(std::unique_ptr<TCustomVariantType> type);
const TCustomVariantType* FindCustomVariantType(TVarType code);

// "Integer", "OleStr", "Array Variant", a custom type's name ...
std::string VarTypeAsText(TVarType type);

enum class TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

class Variant {
 public:
  Variant() noexcept : type_(varEmpty) { u_.i64 = 0; }
  Variant(bool v) noexcept : type_(varBoolean) { u_.b = v; }
  Variant(int8_t v) noexcept : type_(varShortInt) { u_.i64 = v; }
  Variant(uint8_t v) noexcept : type_(varByte) { u_.i64 = v; }
  Variant(int16_t v) noexcept : type_(varSmallint) { u_.i64 = v; }
  Variant(uint16_t v) noexcept : type_(varWord) { u_.i64 = v; }
  Variant(int32_t v) noexcept : type_(varInteger) { u_.i64 = v; }
  Variant(uint32_t v) noexcept : type_(varLongWord) { u_.i64 = v; }
  Variant(long v) noexcept : type_(varInt64) { u_.i64 = v; }
  Variant(long long v) noexcept : type_(varInt64) { u_.i64 = v; }
  Variant(float v) noexcept : type_(varSingle) { u_.dbl = v; }
  Variant(double v) noexcept : type_(varDouble) { u_.dbl = v; }
  Variant(const char* v) : Variant(std::string(v)) {}
  Variant(std::string v) : type_(varString) { new (&u_.str) std::string(std::move(v)); }
  Variant(const char16_t* v) : Variant(std::u16string(v)) {}
  Variant(std::u16string v) : type_(varOleStr) { new (&u_.wstr) std::u16string(std::move(v)); }
  // There is no unsigned 64-bit kind.
  Variant(unsigned long) = delete;
  Variant(unsigned long long) = delete;
  // Takes the payload as it is: the caller hands over what the type's Clear will release.
  Variant(const TCustomVariantType& type, TCustomVarData data) noexcept;

  static Variant Null() noexcept;
  static Variant FromCurrency(int64_t units) noexcept;
  static Variant FromDateTime(TDateTime value) noexcept;
  // A one-dimensional array of element kind `element` (varVariant for mixed values); elements
  // start empty, or as zero for the numeric kinds. high may be low - 1 for an empty array.
  static Variant ArrayCreate(int32_t low, int32_t high, TVarType element);
  static Variant ByteArray(std::vector<uint8_t> bytes, int32_t low = 0);

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() { Release(); }

  TVarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  bool IsArray() const { return (type_ & varArray) != 0; }
  bool IsByteArray() const { return type_ == (varArray | varByte); }
  bool IsCustom() const;
  // Smallint, Integer, ShortInt, Byte, Word, LongWord, Int64.
  bool IsOrdinal() const;
  bool IsFloat() const { return type_ == varSingle || type_ == varDouble; }
  bool IsNumeric() const { return IsOrdinal() || IsFloat() || type_ == varCurrency; }
  bool IsStr() const { return type_ == varString || type_ == varOleStr; }
  void Clear() noexcept;

  // Conversion to another kind; raises EVariantTypeCastError (EVariantOverflowError for a number
  // out of range). Null converts only to null, empty and varVariant.
  Variant AsType(TVarType target) const;
  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  float AsSingle() const;
  double AsDouble() const;
  int64_t AsCurrency() const;  // units of 1/10000
  TDateTime AsDateTime() const;
  std::string AsString() const;       // 8-bit; wide text through Windows-1252
  std::u16string AsWideString() const;

  // Arrays. The index runs from the low to the high bound; outside raises EVariantBadIndexError.
  int ArrayDimCount() const { return IsArray() ? 1 : 0; }
  int32_t ArrayLowBound() const;
  int32_t ArrayHighBound() const;
  TVarType ArrayElementType() const { return static_cast<TVarType>(type_ & varTypeMask); }
  Variant GetElement(int32_t index) const;
  // Converts the value to the element kind (no conversion for varVariant arrays).
  void PutElement(int32_t index, const Variant& value);
  void PutElement(int32_t index, Variant&& value);
  // The bytes of a byte array.
  const std::vector<uint8_t>& Bytes() const;
  std::vector<uint8_t>& MutableBytes();

  // Custom values.
  const TCustomVariantType* CustomType() const;
  const TCustomVarData& CustomData() const;

  // Raw access without conversion; requires the matching kind.
  int64_t RawInt() const { return u_.i64; }
  double RawDouble() const { return u_.dbl; }
  const std::string& RawString() const { return u_.str; }
  const std::u16string& RawWideString() const { return u_.wstr; }

  // Same kind and same content (arrays element by element); NaN equals NaN here.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  struct ArrayData;
  struct CustomSlot {
    const TCustomVariantType* type;
    TCustomVarData data;
  };
  union Storage {
    Storage() noexcept : i64(0) {}
    ~Storage() {}
    int64_t i64;
    double dbl;
    bool b;
    std::string str;
    std::u16string wstr;
    std::shared_ptr<ArrayData> arr;
    CustomSlot custom;
  };

  void Release() noexcept;
  void CopyFrom(const Variant& other);
  void MoveFrom(Variant& other) noexcept;
  ArrayData& OwnArray();
  const ArrayData& Array() const;

  TVarType type_;
  Storage u_;
};

// Compares by value across kinds: numbers as numbers, strings by code unit, a string against a
// number or date as that kind when it converts (as text otherwise). Null equals only null
// (vrNotEqual otherwise); empty counts as zero or the empty string. Arrays compare element by
// element, byte arrays byte by byte.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);

}  // namespace halvo

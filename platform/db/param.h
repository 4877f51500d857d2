// Parameters of a statement: name, data type, direction and value.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/field_type.h"
#include "platform/variant.h"

namespace halvo {

// The numbers travel with parameter lists to the engine: 0 unknown, 1 input, 2 output,
// 3 input/output, 4 result.
enum class TParamType : uint8_t { ptUnknown = 0, ptInput = 1, ptOutput = 2, ptInputOutput = 3, ptResult = 4 };

class TParam {
 public:
  TParam(std::string name, TFieldType type, TParamType paramType)
      : name_(std::move(name)), type_(type), param_type_(paramType) {}

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TFieldType DataType() const { return type_; }
  void SetDataType(TFieldType type) { type_ = type; }
  TParamType ParamType() const { return param_type_; }
  void SetParamType(TParamType type) { param_type_ = type; }
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }
  int NumericScale() const { return scale_; }
  void SetNumericScale(int scale) { scale_ = scale; }

  // A parameter is bound once a value (null included) has been given to it.
  bool Bound() const { return bound_; }
  void SetBound(bool on) { bound_ = on; }
  bool IsNull() const { return value_.IsNull() || value_.IsEmpty(); }
  // Makes the value null and marks the parameter bound.
  void Clear();

  const Variant& Value() const { return value_; }
  // Sets the value and binds; a parameter without a data type takes the value's.
  void SetValue(const Variant& value);

  std::string AsString() const { return IsNull() ? std::string() : value_.AsString(); }
  void SetAsString(const std::string& v) { SetTyped(Variant(v), ftString); }
  int32_t AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
  void SetAsInteger(int32_t v) { SetTyped(Variant(v), ftInteger); }
  int64_t AsLargeInt() const { return IsNull() ? 0 : value_.AsInt64(); }
  void SetAsLargeInt(int64_t v) { SetTyped(Variant(static_cast<long long>(v)), ftLargeint); }
  double AsFloat() const { return IsNull() ? 0 : value_.AsDouble(); }
  void SetAsFloat(double v) { SetTyped(Variant(v), ftFloat); }
  bool AsBoolean() const { return !IsNull() && value_.AsBoolean(); }
  void SetAsBoolean(bool v) { SetTyped(Variant(v), ftBoolean); }
  int64_t AsCurrency() const { return IsNull() ? 0 : value_.AsCurrency(); }
  void SetAsCurrency(int64_t v) { SetTyped(Variant::FromCurrency(v), ftCurrency); }
  double AsDateTime() const { return IsNull() ? 0 : value_.AsDateTime(); }
  void SetAsDateTime(double v) { SetTyped(Variant::FromDateTime(v), ftDateTime); }
  std::u16string AsWideString() const { return IsNull() ? std::u16string() : value_.AsWideString(); }
  void SetAsWideString(const std::u16string& v) { SetTyped(Variant(v), ftWideString); }

  // Name, types, size and value of source.
  void Assign(const TParam& source);

 private:
  void SetTyped(const Variant& value, TFieldType type);

  std::string name_;
  TFieldType type_;
  TParamType param_type_;
  int size_ = 0;
  int precision_ = 0;
  int scale_ = 0;
  bool bound_ = false;
  Variant value_;
};

class TParams {
 public:
  TParams() = default;
  TParams(const TParams& other) { Assign(other); }
  TParams& operator=(const TParams& other) {
    Assign(other);
    return *this;
  }

  TParam& CreateParam(TFieldType type, const std::string& name, TParamType paramType);
  int Count() const { return static_cast<int>(items_.size()); }
  TParam& operator[](int i) { return *items_.at(i); }
  const TParam& operator[](int i) const { return *items_.at(i); }
  // Names compare without regard to case.
  TParam* FindParam(std::string_view name) const;
  // Raises EDatabaseError "Parameter '<name>' not found".
  TParam& ParamByName(std::string_view name) const;
  void Delete(int i) { items_.erase(items_.begin() + i); }
  void Clear() { items_.clear(); }
  // Replaces every parameter by a copy of source's.
  void Assign(const TParams& source);
  // Copies the values (and bound flags) of source's parameters into those of the same name.
  void AssignValues(const TParams& source);
  bool IsEqual(const TParams& other) const;

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};

}  // namespace halvo

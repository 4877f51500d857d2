// Column and index definitions of a dataset: what its fields will be when it opens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/field_type.h"

namespace halvo {

enum TFieldAttribute : uint8_t {
  faHiddenCol = 1,   // no field is created for the column
  faReadonly = 2,
  faRequired = 4,
  faInternalCalc = 8,  // computed by the dataset but stored with the row
  faFixed = 16,
};
using TFieldAttributes = uint8_t;

class TFieldDef {
 public:
  TFieldDef(std::string name, TFieldType type, int size, bool required)
      : name_(std::move(name)), type_(type), size_(size) {
    if (required) attributes_ |= faRequired;
  }

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TFieldType DataType() const { return type_; }
  void SetDataType(TFieldType type) { type_ = type; }
  // Characters for strings, bytes for byte fields, digits after the point for decimals.
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  // Total digits for decimals; 0 where it does not apply.
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes attributes) { attributes_ = attributes; }
  bool Required() const { return (attributes_ & faRequired) != 0; }
  void SetRequired(bool on) { SetAttribute(faRequired, on); }
  bool Hidden() const { return (attributes_ & faHiddenCol) != 0; }
  bool ReadOnly() const { return (attributes_ & faReadonly) != 0; }
  bool InternalCalcField() const { return (attributes_ & faInternalCalc) != 0; }
  void SetInternalCalcField(bool on) { SetAttribute(faInternalCalc, on); }
  // 1-based position among the definitions.
  int FieldNo() const { return field_no_; }
  void SetFieldNo(int no) { field_no_ = no; }

 private:
  void SetAttribute(TFieldAttribute a, bool on) {
    attributes_ = on ? (attributes_ | a) : (attributes_ & ~a);
  }

  std::string name_;
  TFieldType type_;
  int size_;
  int precision_ = 0;
  TFieldAttributes attributes_ = 0;
  int field_no_ = 0;
};

class TFieldDefs {
 public:
  TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& operator[](int i) { return *items_.at(i); }
  const TFieldDef& operator[](int i) const { return *items_.at(i); }
  // Names compare without regard to case. IndexOf answers -1, Find raises EDatabaseError.
  int IndexOf(std::string_view name) const;
  TFieldDef& Find(std::string_view name);
  void Delete(int i);
  void Clear() { items_.clear(); }
  void Assign(const TFieldDefs& source);

 private:
  std::vector<std::unique_ptr<TFieldDef>> items_;
};

enum TIndexOption : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};
using TIndexOptions = uint8_t;

struct TIndexDef {
  std::string Name;
  std::string Fields;  // field names separated by ";"
  TIndexOptions Options = 0;
  std::string DescFields;     // fields sorted descending when ixDescending is not set for all
  std::string CaseInsFields;  // fields compared without case when ixCaseInsensitive is not set
};

class TIndexDefs {
 public:
  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  int Count() const { return static_cast<int>(items_.size()); }
  TIndexDef& operator[](int i) { return items_.at(i); }
  const TIndexDef& operator[](int i) const { return items_.at(i); }
  int IndexOf(std::string_view name) const;
  void Delete(int i) { items_.erase(items_.begin() + i); }
  void Clear() { items_.clear(); }

 private:
  std::vector<TIndexDef> items_;
};

// Splits "A;B;C" into its names, trimming blanks and dropping empty pieces.
std::vector<std::string> SplitFieldNames(std::string_view names);

}  // namespace halvo

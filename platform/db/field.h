// A column of an open dataset. A field holds no value of its own: every read and write goes through
// its dataset's GetFieldData / SetFieldData, so one field class serves datasets over memory rows and
// over engine cursor records alike.
//
// Native value buffers (what GetFieldData fills and SetFieldData takes), by type:
//   String, FixedChar        Size + 1 bytes, zero-terminated      Guid       39 bytes, zero-terminated
//   SmallInt int16, Word uint16, Boolean int16 (0 or 1)           2 bytes
//   Integer, AutoInc int32; Date int32 days since 1899-12-30; Time int32 milliseconds of the day
//   Float double; DateTime double (days since 1899-12-30, fraction = time of day);
//   Currency int64 in units of 1/10000; LargeInt int64          8 bytes
//   BCD, FMTBcd              TBcd, 34 bytes                       SQLTimeStamp TSQLTimeStamp, 16 bytes
//   Bytes                    Size bytes                           VarBytes   uint16 length, Size bytes
//   WideString               uint32 byte length, then Size UTF-16 units
//   ADT, Array               no bytes (their children are not modelled)
//   blob types               no buffer: GetBlobData / SetBlobData move the whole byte sequence
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/bcd.h"
#include "platform/db/field_type.h"
#include "platform/db/sql_timestamp.h"
#include "platform/variant.h"

namespace halvo {

class TDataSet;

class TField {
 public:
  TField(TDataSet* dataSet, std::string name, TFieldType type, int size, TFieldKind kind);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* DataSet() const { return data_set_; }
  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  int Size() const { return size_; }
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }
  TFieldKind FieldKind() const { return kind_; }
  void SetFieldKind(TFieldKind kind) { kind_ = kind; }
  // 1-based number of the field definition it was made from; 0 for fields the dataset computes.
  int FieldNo() const { return field_no_; }
  void SetFieldNo(int no) { field_no_ = no; }
  // Position in the dataset's field list.
  int Index() const { return index_; }
  void SetIndex(int index) { index_ = index; }
  bool Calculated() const { return kind_ == TFieldKind::fkCalculated || kind_ == TFieldKind::fkLookup; }
  bool IsBlob() const { return IsBlobFieldType(type_); }
  // Bytes of the native value buffer.
  int DataSize() const;

  bool Visible() const { return visible_; }
  void SetVisible(bool on) { visible_ = on; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool on) { read_only_ = on; }
  bool Required() const { return required_; }
  void SetRequired(bool on) { required_ = on; }
  const std::string& DisplayLabel() const { return display_label_.empty() ? name_ : display_label_; }
  void SetDisplayLabel(std::string label) { display_label_ = std::move(label); }
  const std::string& EditMask() const { return edit_mask_; }
  void SetEditMask(std::string mask) { edit_mask_ = std::move(mask); }
  int DisplayWidth() const;
  void SetDisplayWidth(int width) { display_width_ = width; }
  const std::string& DefaultExpression() const { return default_expression_; }
  void SetDefaultExpression(std::string expr) { default_expression_ = std::move(expr); }
  const std::string& Origin() const { return origin_; }
  void SetOrigin(std::string origin) { origin_ = std::move(origin); }
  TProviderFlags ProviderFlags() const { return provider_flags_; }
  void SetProviderFlags(TProviderFlags flags) { provider_flags_ = flags; }

  // Typed access. Reading a null value gives the type's empty value (0, "", false). A conversion
  // the type does not allow raises EDatabaseError. Text is 8-bit (the platform code page); wide
  // strings convert through it.
  bool IsNull() const;
  void Clear();
  std::string AsString() const;
  void SetAsString(std::string_view text);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  // Units of 1/10000.
  int64_t AsCurrency() const;
  void SetAsCurrency(int64_t value);
  // Days since 1899-12-30.
  double AsDateTime() const;
  void SetAsDateTime(double value);
  TBcd AsBcd() const;
  void SetAsBcd(const TBcd& value);
  TSQLTimeStamp AsSQLTimeStamp() const;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value);
  std::u16string AsWideString() const;
  void SetAsWideString(std::u16string_view value);
  // The raw bytes of Bytes, VarBytes and blob fields; the text bytes of string fields; the UTF-16
  // units of wide strings.
  std::string AsBytes() const;
  void SetAsBytes(std::string_view bytes);

  // Null for a null value; otherwise the kind that fits the type: Smallint, Integer, Word, Int64,
  // Boolean, Double, Currency, Date (date and time types), String (8-bit text and the text of
  // decimals and time stamps), OleStr (wide strings), a byte array (bytes and binary blobs).
  Variant AsVariant() const;
  // Null and empty clear the field; other values convert to the field's type.
  void SetAsVariant(const Variant& value);

  // The native buffer (DataSize bytes); false when the value is null.
  bool GetData(void* buffer) const;
  // nullptr stores null.
  void SetData(const void* buffer);

 private:
  [[noreturn]] void ConversionError(std::string_view to) const;

  TDataSet* data_set_;
  std::string name_;
  TFieldType type_;
  int size_;
  int precision_ = 0;
  TFieldKind kind_;
  int field_no_ = 0;
  int index_ = -1;
  bool visible_ = true;
  bool read_only_ = false;
  bool required_ = false;
  std::string display_label_;
  std::string edit_mask_;
  int display_width_ = -1;
  std::string default_expression_;
  std::string origin_;
  TProviderFlags provider_flags_ = kDefaultProviderFlags;
};

// Native buffer size of a value of the type and size (see the table above).
int FieldDataSize(TFieldType type, int size);

}  // namespace halvo

namespace halvo {

// Copies the value of source into target: the native buffer when both have the same type and
// size, the bytes between blob and byte fields, numbers as numbers, otherwise through the text.
void CopyFieldValue(const TField& source, TField& target);

}  // namespace halvo

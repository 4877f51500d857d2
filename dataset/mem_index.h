// Indexes of a memory table: a reference list of rows in key order, the fields it orders by and
// its options.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dataset/jex_list.h"
#include "dataset/mem_row.h"

namespace halvo {

class TField;

enum TjexCompareOption : uint8_t {
  mtcoDescending = 1,
  mtcoCaseInsensitive = 2,
  mtcoPartialKey = 4,
  mtcoIgnoreNullKey = 8,
  mtcoIgnoreLocale = 16,
  mtcoUnique = 32,
  mtcoNonMaintained = 64,
};
using TjexMemTableCompareOptions = uint8_t;

// The fields of one index, each with its compare-option byte.
class TjexFieldList {
 public:
  void Add(TField* field, uint8_t options) { fields_.push_back({field, options}); }
  void Clear() { fields_.clear(); }
  int Count() const { return static_cast<int>(fields_.size()); }
  TField* Field(int i) const { return fields_[i].field; }
  uint8_t Options(int i) const { return fields_[i].options; }
  void SetOptions(int i, uint8_t options) { fields_[i].options = options; }

 private:
  struct Entry {
    TField* field;
    uint8_t options;
  };
  std::vector<Entry> fields_;
};

class TjexIndex {
 public:
  TjexIndex(std::string name, bool rowOrder) : name_(std::move(name)), row_order_(rowOrder) {}

  const std::string& Name() const { return name_; }
  // The index of rows in the order they were added (it has no fields).
  bool IsRowOrder() const { return row_order_; }
  TjexFieldList& Fields() { return fields_; }
  const TjexFieldList& Fields() const { return fields_; }
  TjexMemTableCompareOptions Options() const { return options_; }
  void SetOptions(TjexMemTableCompareOptions options) { options_ = options; }
  bool Unique() const { return (options_ & mtcoUnique) != 0; }
  bool Maintained() const { return (options_ & mtcoNonMaintained) == 0; }
  TjexRowStatusSet Statuses() const { return statuses_; }
  void SetStatuses(TjexRowStatusSet statuses) { statuses_ = statuses; }
  // The field names the index was made for, as given (";"-separated).
  const std::string& FieldNames() const { return field_names_; }
  void SetFieldNames(std::string names) { field_names_ = std::move(names); }

  TjexList<TjexRow>& Refs() { return refs_; }
  const TjexList<TjexRow>& Refs() const { return refs_; }
  // True when the references no longer follow the rows and a rebuild is due.
  bool Dirty() const { return dirty_; }
  void SetDirty(bool on) { dirty_ = on; }

  // An extra test a row must pass to be in this index.
  std::function<bool(const TjexRow&)> RowFilter;

 private:
  std::string name_;
  bool row_order_;
  TjexFieldList fields_;
  TjexMemTableCompareOptions options_ = 0;
  TjexRowStatusSet statuses_ = kIndexedStatuses;
  std::string field_names_;
  TjexList<TjexRow> refs_;
  bool dirty_ = true;
};

}  // namespace halvo

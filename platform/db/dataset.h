// The dataset contract: a cursor over rows with typed fields, the edit cycle, bookmarks, record
// filtering through an event, the before and after events, and data links to observers.
//
// TDataSet keeps the state machine, the Bof/Eof flags, the fields and the events; a concrete dataset
// supplies the row access through the protected Internal... operations and GetFieldData /
// SetFieldData.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/database_error.h"
#include "platform/db/field.h"
#include "platform/component.h"
#include "platform/db/field_def.h"
#include "platform/variant.h"

namespace halvo {

class TDataSource;

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

// What observers are told through their data links.
enum class TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
};

// A position a dataset can return to; its bytes mean something only to the dataset that made it.
using TBookmark = std::vector<uint8_t>;

enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;

class TDataSet : public TComponent {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // Structure.
  TFieldDefs& FieldDefs() { return field_defs_; }
  const TFieldDefs& FieldDefs() const { return field_defs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int i) const { return *fields_.at(i); }
  TField* FindField(std::string_view name) const;
  // Raises EDatabaseError "Field '<name>' not found".
  TField& FieldByName(std::string_view name) const;
  // Adds a field of its own (for example a calculated one) before the dataset opens; such fields
  // stay when the dataset closes, and their presence stops fields being made from the definitions.
  TField& AddField(const std::string& name, TFieldType type, int size, TFieldKind kind);
  // Frees every field.
  void DestroyFields();
  bool DefaultFields() const { return default_fields_; }

  // State.
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool on);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const;
  bool Modified() const { return modified_; }
  virtual bool CanModify() const { return true; }

  // Navigation. First, Last, Next, Prior and MoveBy post a pending edit first.
  void First();
  void Last();
  void Next();
  void Prior();
  int MoveBy(int distance);
  virtual int RecordCount() const = 0;
  // 1-based position of the current row among the visible ones; -1 when unknown.
  virtual int RecNo() const { return -1; }

  // Editing.
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // Posts a pending edit or insert.
  void CheckBrowseMode();
  void Refresh();

  // Bookmarks.
  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark) const = 0;

  // Moves to the first visible row whose fields (names separated by ";") hold the values: one
  // value for one field, an array of values for several. Strings compare without case with
  // loCaseInsensitive and as prefixes with loPartialKey. Returns whether a row was found; the
  // cursor stays where it was otherwise.
  virtual bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options);

  // Filtering. A filter text cannot be evaluated here: setting Filtered with a non-empty Filter
  // raises EDatabaseError; OnFilterRecord filters by code.
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool on);
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& text);
  TFilterRecordEvent OnFilterRecord;

  // Observers.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }
  void DataEvent(TDataEvent event, intptr_t info = 0);

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  bool AutoCalcFields = true;

  // Field access, called by TField. A blob field's value is its whole byte sequence.
  virtual bool GetFieldData(const TField& field, void* buffer) const = 0;
  virtual void SetFieldData(const TField& field, const void* buffer) = 0;
  virtual bool GetBlobData(const TField& field, std::string& bytes) const = 0;
  virtual void SetBlobData(const TField& field, const std::string* bytes) = 0;

 protected:
  // Row access supplied by the concrete dataset. The Internal moves report whether a row is
  // current afterwards; a move that finds no row leaves the cursor where it was.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool InternalFirst() = 0;
  virtual bool InternalLast() = 0;
  virtual bool InternalNext() = 0;
  virtual bool InternalPrior() = 0;
  virtual bool InternalHasCurrent() const = 0;
  virtual void InternalEdit() = 0;
  virtual void InternalInsert(bool append) = 0;
  virtual void InternalPost() = 0;
  virtual void InternalCancel() = 0;
  virtual void InternalDelete() = 0;
  virtual TBookmark InternalGetBookmark() const = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  // Re-reads the rows after a change of order or visibility; keeps the current row when it can.
  virtual void InternalRefresh() = 0;
  // After the dataset has opened (state browse, before AfterOpen) and before it closes (after
  // BeforeClose, still open: an error here leaves it open).
  virtual void OpenCompleted() {}
  virtual void ClosePending() {}
  // Computes calculated fields of the current row (called after every move when AutoCalcFields).
  virtual void CalculateFields() {}
  // Called when Filtered or OnFilterRecord changes while open.
  virtual void FilterChanged() { if (Active()) Refresh(); }

  // Whether the field's value matches a locate value under the options.
  static bool LocateMatches(const TField& field, const Variant& value, TLocateOptions options);
  // The values of a locate for count fields: one value, or the elements of an array.
  static std::vector<Variant> LocateValues(const Variant& keyValues, size_t count);

  // Makes fields from the field definitions unless fields were added by hand.
  void CreateFields();
  void SetState(TDataSetState state);
  void SetModified(bool on) { modified_ = on; }
  // Asks OnFilterRecord about the current row in the filter state. True without a handler.
  bool FilterAccepts();
  // After a move of the cursor by the concrete dataset: updates Bof/Eof and tells observers.
  void Resynced(bool bof);
  void CheckActive() const;
  void CheckRequiredFields();

 private:
  friend class TDataSource;
  void Moved();
  // Insert and Append differ only in where the dataset places the new record.
  void BeginInsert(bool append);

  TFieldDefs field_defs_;
  std::vector<std::unique_ptr<TField>> fields_;
  bool default_fields_ = true;
  TDataSetState state_ = TDataSetState::dsInactive;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool filtered_ = false;
  std::string filter_;
  int disable_count_ = 0;
  bool pending_change_ = false;
  std::vector<TDataSource*> sources_;
};

// Connects a dataset with the links that observe it.
class TDataLink;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TDataSource() override;
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return data_set_; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  TDataSetState State() const;

  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnStateChange;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void Notify(TDataEvent event, intptr_t info);

  TDataSet* data_set_ = nullptr;
  bool enabled_ = true;
  std::vector<TDataLink*> links_;
};

// An observer of one data source; derive and override the reactions needed.
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return source_ ? source_->DataSet() : nullptr; }
  // The source is set, enabled and its dataset open.
  bool Active() const;

 protected:
  friend class TDataSource;
  virtual void ActiveChanged() {}
  virtual void RecordChanged(TField*) {}
  virtual void DataSetChanged() {}
  virtual void DataSetScrolled() { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void CheckBrowseMode() {}
  virtual void EditingChanged() {}

 private:
  TDataSource* source_ = nullptr;
};

}  // namespace halvo

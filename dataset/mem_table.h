// The memory table: a dataset whose rows live in process memory, with row statuses and older
// versions since the last checkpoint, nested transactions over those versions, maintained indexes,
// a change walk for resolvers and attachment of several tables to one row store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/mem_index.h"
#include "dataset/mem_table_error.h"
#include "dataset/row_store.h"
#include "dataset/text_compare.h"
#include "platform/db/dataset.h"
#include "platform/file_system.h"
#include "platform/stream.h"

namespace halvo {

class TjexCustomDeltaHandler;
class TjexCustomStreamFormat;

enum class TjexProgressCode {
  mtpcLoad, mtpcSave, mtpcEmpty, mtpcPack, mtpcCheckPoint, mtpcSearch, mtpcCopy, mtpcUpdate, mtpcSort,
};
using TjexProgressCodes = uint16_t;
inline constexpr TjexProgressCodes ProgressBit(TjexProgressCode c) {
  return static_cast<TjexProgressCodes>(1u << static_cast<int>(c));
}

// What the table is busy with, so that progress reports and re-entrant calls know what runs.
enum class TjexTableState { mtstBrowse, mtstLoading, mtstSaving, mtstSorting, mtstCheckPoint, mtstFiltering, mtstEmpty, mtstCopying };

enum TjexCopyOption : uint8_t {
  mtcpoStructure = 1,      // the source's field definitions replace the table's
  mtcpoProperties = 2,     // copy display label, width, visibility and other field properties
  mtcpoAppend = 4,         // keep the existing rows
  mtcpoDontDisableIndexes = 8,
  mtcpoIgnoreErrors = 16,  // a row that fails to copy is skipped
  mtcpoStringAsWide = 32,  // copy string columns as wide strings (with mtcpoStructure)
};
using TjexCopyOptions = uint8_t;

class TjexCustomMemTable : public TDataSet {
 public:
  using TProgressEvent = std::function<void(TjexCustomMemTable&, int percent, TjexProgressCode code)>;
  using TRecordEvent = std::function<void(TjexCustomMemTable&, bool& accept)>;
  using TSetupFieldEvent = std::function<void(TjexCustomMemTable&, const TFieldDef& def, uint8_t& flags)>;
  // Transforms the bytes of an out-of-line value in place.
  using TFieldBytesEvent = std::function<void(TjexCustomMemTable&, const TFieldDef& def, std::string& bytes)>;
  using TCompareFieldsEvent =
      std::function<void(TjexCustomMemTable&, const TField& field, const void* key, const void* value,
                         TFieldType type, uint8_t options, bool& fullCompare, int& result)>;
  using TFilterIndexEvent = std::function<void(TjexCustomMemTable&, const TjexIndex& index, bool& accept)>;

  explicit TjexCustomMemTable(TComponent* owner = nullptr);
  ~TjexCustomMemTable() override;

  static constexpr const char* kVersion = "5.80";
  static constexpr const char* kRowOrderIndexName = "__MT__ROWORDER";
  static constexpr const char* kAutoIndexPrefix = "__MT__AUTO_";
  static constexpr int kMaxFields = 276;

  // Versioning and performance (settings of the row store).
  bool EnableVersioning() const { return common_->EnableVersioning; }
  void SetEnableVersioning(bool on) { common_->EnableVersioning = on; }
  TjexVersioningMode VersioningMode() const { return common_->VersioningMode; }
  void SetVersioningMode(TjexVersioningMode mode) { common_->VersioningMode = mode; }
  TjexPerformance Performance() const { return common_->Performance; }
  void SetPerformance(TjexPerformance performance);
  int64_t AutoIncMinValue() const { return common_->AutoIncMinValue; }
  void SetAutoIncMinValue(int64_t v) { common_->AutoIncMinValue = v; }
  int TransactionLevel() const { return common_->TransactionLevel; }

  // Indexes.
  bool EnableIndexes() const { return enable_indexes_; }
  void SetEnableIndexes(bool on);
  bool AutoAddIndexes = false;
  TIndexDefs& IndexDefs() { return index_defs_; }
  const std::string& IndexFieldNames() const { return index_field_names_; }
  void SetIndexFieldNames(const std::string& names);
  const std::string& IndexName() const { return index_name_; }
  void SetIndexName(const std::string& name);
  const std::string& SortFields() const { return sort_fields_; }
  TjexMemTableCompareOptions SortOptions() const { return sort_options_; }
  // Sorts by fields with options through the sort index and makes it current.
  void SortOn(const std::string& fields, TjexMemTableCompareOptions options);
  // Adds an index of the open table and builds it. Raises "Can't index on field %s".
  TjexIndex& AddIndex(const std::string& name, const std::string& fields, TjexMemTableCompareOptions options);
  void DeleteIndex(const std::string& name);
  TjexIndex* FindIndex(const std::string& name) const;
  TjexIndex* CurrentIndex() const { return current_index_; }
  int IndexCount() const { return static_cast<int>(indexes_.size()); }
  TjexIndex& Index(int i) const { return *indexes_.at(i); }
  // Rebuilds every index of this table.
  void UpdateIndexes();
  // Makes the indexes anew from IndexDefs, IndexFieldNames and SortFields (the table is open).
  void UpdateIndexesFromDefs();

  // Limits and counters of load and save.
  int LoadLimit = -1;
  int SaveLimit = -1;
  int LoadCount = 0;
  int SaveCount = 0;
  bool LoadedCompletely = true;
  bool SavedCompletely = true;

  // Attachment.
  TjexCustomMemTable* AttachedTo() const { return attached_to_; }
  void SetAttachedTo(TjexCustomMemTable* master);
  int AttachMaxCount() const { return common_->AttachMaxCount; }
  void SetAttachMaxCount(int count);
  bool AttachedAutoRefresh = true;

  bool ReadOnly = false;
  bool RangeIgnoreNullKeyValues = true;
  bool RecalcOnFetch = true;
  bool RecalcOnIndex = false;
  bool AutoReposition = false;

  // Locale for string comparison: LanguageID bits 0..7, SubLanguageID bits 10..15, SortID 16..19.
  uint32_t LocaleID() const { return text_.LocaleId(); }
  void SetLocaleID(uint32_t id) { text_.SetLocaleId(id); }
  uint32_t LanguageID() const { return LocaleID() & 0xFF; }
  uint32_t SubLanguageID() const { return (LocaleID() >> 10) & 0x3F; }
  uint32_t SortID() const { return (LocaleID() >> 16) & 0x0F; }
  void SetLanguageID(uint32_t v) { SetLocaleID((LocaleID() & ~0xFFu) | (v & 0xFF)); }
  void SetSubLanguageID(uint32_t v) { SetLocaleID((LocaleID() & ~(0x3Fu << 10)) | ((v & 0x3F) << 10)); }
  void SetSortID(uint32_t v) { SetLocaleID((LocaleID() & ~(0x0Fu << 16)) | ((v & 0x0F) << 16)); }

  TjexProgressCodes ProgressFlags = 0;
  TjexCustomStreamFormat* DefaultFormat = nullptr;
  // File persistence: with Persistent, opening loads PersistentFile through PersistentFormat when
  // the file exists, and closing saves it once per opening: into the name with extension ".$$$",
  // then the old file becomes the backup (PersistentBackup, extension PersistentBackupExt) or is
  // removed, and the new one takes its name.
  bool Persistent = false;
  std::string PersistentFile;
  bool PersistentBackup = false;
  std::string PersistentBackupExt = ".bak";
  TjexCustomStreamFormat* PersistentFormat = nullptr;
  // The files persistence goes through; the operating system's by default.
  IFileSystem* FileSystem = nullptr;
  // Loads and saves PersistentFile now.
  void LoadPersistent();
  void SavePersistent();
  TjexCustomDeltaHandler* DeltaHandler() const { return delta_handler_; }
  void SetDeltaHandler(TjexCustomDeltaHandler* handler);

  TProgressEvent OnProgress;
  TRecordEvent OnLoadRecord, OnSaveRecord;
  TSetupFieldEvent OnSetupField;
  TFieldBytesEvent OnCompressField, OnDecompressField;
  TCompareFieldsEvent OnCompareFields;
  TFilterIndexEvent OnFilterIndex;

  // Operations.
  void SaveToStreamViaFormat(TStream& stream, TjexCustomStreamFormat* format);
  void LoadFromStreamViaFormat(TStream& stream, TjexCustomStreamFormat* format);
  void LoadFromDataSet(TDataSet& source, TjexCopyOptions options);
  void SaveToDataSet(TDataSet& target, TjexCopyOptions options);
  void EmptyTable();
  void CheckPoint();
  void StartTransaction();
  void Commit();
  void Rollback();
  // While set, field reads and writes go to this row instead of the cursor's.
  void SetOverrideRow(TjexRow* row) { override_row_ = row; }
  TjexRow* OverrideRow() const { return override_row_; }
  TjexRowStatusSet StatusFilter() const { return status_filter_; }
  void SetStatusFilter(TjexRowStatusSet statuses);
  // Changes the status filter for a walk over the stored rows (the stream format's save) without
  // moving the cursor; indexes follow at their next use.
  void SetStatusFilterQuietly(TjexRowStatusSet statuses);
  void Progress(int percent, TjexProgressCode code);
  void Lock() { common_->Mutex().lock(); }
  void Unlock() { common_->Mutex().unlock(); }

  // The row store and the current row (the newest version), for the stream format, the delta
  // handler and the resolver.
  TjexCommon& Common() const { return *common_; }
  TjexRow* CurrentRow() const;
  TjexRowStatus CurrentRowStatus() const;
  void SetCurrentRowKeepStatus(bool keep);
  TjexTableState TableState() const { return table_state_; }
  void SetTableState(TjexTableState state) { table_state_ = state; }
  // While loading: field writes skip the read-only checks and posts assign no auto-increment values.
  bool IgnoreReadOnly = false;
  bool IgnoreAutoIncPopulation = false;
  // Stores a row built by a loader under the override row: next slot and serial, counted as
  // deleted when its status is deleted. Indexes are not touched; rebuild them afterwards.
  void AppendLoadedRow(TjexRow* row);
  // Takes a row stored by AppendLoadedRow out again and frees it (a load that failed half way).
  void RemoveLoadedRow(TjexRow* row);
  // Computes the calculated fields for the row that field reads currently see.
  void CalcFieldsOfActiveRow();
  // The table's visibility test applied to row (status filter, master-detail, OnFilterRecord).
  bool RowVisible(TjexRow* row);
  bool IsFiltered() const;
  // Brings every open table of the store up to date after rows were changed behind their backs.
  void RefreshAllTables();

  // Master-detail: detail rows are those whose DetailFields equal the master's MasterFields.
  void SetMasterSource(TDataSource* source);
  TDataSource* MasterSource() const;
  std::string MasterFields, DetailFields;
  // While set, the master-detail restriction is not applied (the stream format's save).
  bool MasterDetailSuspended = false;

  // Ranges on the current index: only rows whose leading index fields lie between the start and
  // end values (inclusive) are visible. With RangeIgnoreNullKeyValues a null value does not
  // restrict its field. Changing the current index cancels the range.
  void SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues);
  void CancelRange();
  bool RangeActive() const { return range_index_ != nullptr; }
  // While set, the range is not applied (the stream format's save).
  bool RangeSuspended = false;

  // Access to a blob of the row that field reads see; mode write replaces the value when the
  // stream is flushed or destroyed.
  std::string GetBlobBytes(const TField& field) const;

  int RecordCount() const override;
  int RecNo() const override;
  bool BookmarkValid(const TBookmark& bookmark) const override;
  bool CanModify() const override { return !ReadOnly; }
  // Moves to the first visible row of the current index whose leading index fields equal keys
  // (binary search). Raises EMemTableError when the current index has no fields.
  bool FindKey(const std::vector<Variant>& keys);
  // Checks the values against the fields with the table's own errors, then searches: through an
  // index that orders by the key fields when there is one (or, with AutoAddIndexes, one made for
  // the search), else row by row.
  bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) override;

  bool GetFieldData(const TField& field, void* buffer) const override;
  void SetFieldData(const TField& field, const void* buffer) override;
  bool GetBlobData(const TField& field, std::string& bytes) const override;
  void SetBlobData(const TField& field, const std::string* bytes) override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool InternalFirst() override;
  bool InternalLast() override;
  bool InternalNext() override;
  bool InternalPrior() override;
  bool InternalHasCurrent() const override;
  void InternalEdit() override;
  void InternalInsert(bool append) override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  TBookmark InternalGetBookmark() const override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void InternalRefresh() override;
  void CalculateFields() override;
  void FilterChanged() override;
  void OpenCompleted() override;
  void ClosePending() override;

 private:
  friend class TjexMasterLink;
  friend class TjexCustomDeltaHandler;
  using Guard = std::lock_guard<std::recursive_mutex>;

  // Fields and layout.
  void BuildLayout();
  void BuildCalcLayout();
  TjexRow* ActiveRow() const;
  const uint8_t* SlotOf(const TField& field, const TjexRow*& row, bool& calc) const;
  bool ReadOutOfLine(const TjexRow* row, const TjexFieldSlot& slot, int fieldNo, std::string& bytes) const;
  void WriteOutOfLine(TjexRow* row, const TjexFieldSlot& slot, int fieldNo, const std::string* bytes);
  void CheckWritable(const TField& field) const;
  void FieldWritten(const TField& field);
  void CopyStructureFrom(TDataSet& source, TjexCopyOptions options);

  // Indexes.
  void BuildIndexes();
  void ClearIndexes();
  TjexIndex& MakeIndex(const std::string& name, const std::string& fields, TjexMemTableCompareOptions options,
                       bool rowOrder);
  void SelectIndex();
  void RebuildIndex(TjexIndex& index);
  bool IndexAccepts(TjexIndex& index, const TjexRow& row);
  void SortIndex(TjexIndex& index, std::vector<TjexRow*>& rows);
  int CompareRows(const TjexIndex& index, const TjexRow* a, const TjexRow* b) const;
  int CompareKeys(const TjexIndex& index, const TjexRow* a, const TjexRow* b, int fieldCount) const;
  int CompareField(const TField& field, uint8_t options, const TjexRow* a, const TjexRow* b) const;
  int FindPosition(const TjexIndex& index, const TjexRow* row) const;
  // The first position whose leading fieldCount key fields are not below key's.
  int FindKeyPosition(const TjexIndex& index, const TjexRow* key, int fieldCount) const;
  // A key row with the values in the index's first fields; the caller frees it.
  TjexRow* MakeKeyRow(const TjexIndex& index, const std::vector<Variant>& keys);
  TjexIndex* IndexForSearch(const std::vector<TField*>& fields, TLocateOptions options);
  int LocateRow(const TjexIndex& index, const TjexRow* row) const;
  void IndexInsertRow(TjexIndex& index, TjexRow* row);
  void IndexRemoveRow(TjexIndex& index, TjexRow* row);
  void CheckUnique(const TjexIndex& index, const TjexRow* candidate, const TjexRow* self);
  void AllTablesRemove(TjexRow* row);
  void AllTablesInsert(TjexRow* row);
  void AllTablesRebuild();
  void RebuildAllIndexes();
  void AssignRowOrder(TjexRow* row, bool append);

  // Cursor.
  bool Seek(int position, int direction);
  void SyncCursor();
  bool MatchesMaster(TjexRow* row);
  void MasterChanged();

  void RememberAllCursors();
  void CursorLost();
  void CheckOpenForStructure() const;
  void CopyFieldProperties(TDataSet& source);
  void RenumberRowOrder();


  std::unique_ptr<TjexCommon> own_common_;
  TjexCommon* common_;
  TjexCustomMemTable* attached_to_ = nullptr;

  TIndexDefs index_defs_;
  std::vector<std::unique_ptr<TjexIndex>> indexes_;
  TjexIndex* current_index_ = nullptr;
  TjexIndex* row_order_index_ = nullptr;
  bool enable_indexes_ = true;
  std::string index_field_names_, index_name_, sort_fields_;
  TjexMemTableCompareOptions sort_options_ = 0;
  TjexTextComparer text_;

  // The cursor: a position in the current index and the row found there (null when none).
  int cur_pos_ = -1;
  TjexRow* cur_row_ = nullptr;
  TjexRow* edit_row_ = nullptr;
  bool edit_changed_ = false;
  bool edit_append_ = false;
  TjexRow* override_row_ = nullptr;
  TjexRowStatusSet status_filter_ = 0;
  TjexTableState table_state_ = TjexTableState::mtstBrowse;
  TjexCustomDeltaHandler* delta_handler_ = nullptr;

  // Calculated fields of the row that field reads see: null byte and value per field.
  struct CalcSlot {
    int offset;
    int size;
  };
  std::vector<CalcSlot> calc_slots_;  // by field index; size 0 for non-calculated fields
  std::vector<uint8_t> calc_buffer_;
  bool calc_state_ = false;
  mutable const TjexRow* calc_row_ = nullptr;  // the row calc_buffer_ was computed for
  TjexRow* calc_target_ = nullptr;

  // The cursor's row by slot and serial across operations that free rows.
  int32_t saved_slot_ = -1;
  uint32_t saved_serial_ = 0;

  std::unique_ptr<class TjexMasterLink> master_link_;
  bool persistent_busy_ = false;
  bool InRange(const TjexRow* row) const;
  void FreeRange();
  const TjexIndex* range_index_ = nullptr;
  TjexRow* range_start_ = nullptr;
  TjexRow* range_end_ = nullptr;
  std::vector<bool> range_start_null_, range_end_null_;
  bool persistent_saved_ = false;
};

class TjexMemTable : public TjexCustomMemTable {
 public:
  using TjexCustomMemTable::TjexCustomMemTable;
  std::string Version() const { return kVersion; }
};

}  // namespace halvo

/*
 * Implements a dataset whose rows live in a shared store, so that several attached tables can show
 * the same rows, each with its own cursor, indexes, filter and range. Field access goes through
 * ActiveRow, which picks the calculation target, an override row, the edit buffer or the cursor
 * row; filters, key rows and Locate work by setting the override. Edits collect in a separate
 * buffer that InternalPost copies into the stored row. Bulk operations mark indexes dirty, and
 * these are rebuilt at the next use. Code that frees or replaces rows must first drop or remember
 * the cursors of the tables on the store.
 */
#include "dataset/mem_table.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>

#include "dataset/delta_handler.h"
#include "dataset/stream_format.h"

namespace halvo {

// Follows the master dataset of a master-detail relation.
class TjexMasterLink : public TDataLink {
 public:
  explicit TjexMasterLink(TjexCustomMemTable& table) : table_(table) {}

 protected:
  // The three events are handled alike: MatchesMaster reads the master's values afresh for each
  // row, so restarting at the first matching row is enough.
  void ActiveChanged() override { table_.MasterChanged(); }
  void DataSetChanged() override { table_.MasterChanged(); }
  void DataSetScrolled() override { table_.MasterChanged(); }

 private:
  TjexCustomMemTable& table_;
};

// A table creates its own store even if it is attached later, and enters itself in that store's
// list. The entry stays while the table is attached elsewhere, so detaching needs no new
// registration.
TjexCustomMemTable::TjexCustomMemTable(TComponent* owner)
    : TDataSet(owner), own_common_(std::make_unique<TjexCommon>()), common_(own_common_.get()) {
  common_->Tables().push_back(this);
}

TjexCustomMemTable::~TjexCustomMemTable() {
  // The store goes with its owner: close and detach every table that uses it.
  if (own_common_) {
    for (TjexCustomMemTable* t : std::vector<TjexCustomMemTable*>(own_common_->Tables())) {
      if (t == this) continue;
      try {
        t->Close();
      } catch (...) {
        // A destructor cannot report; the attachment is dropped whatever its close did.
      }
      // The attached table falls back to its own store, which it has kept all along, so common_
      // does not point into the one about to be destroyed.
      t->attached_to_ = nullptr;
      t->common_ = t->own_common_.get();
    }
    own_common_->Tables().assign(1, this);
  }
  try {
    Close();
  } catch (...) {
    // As above: nothing can be reported from a destructor.
  }
  // The master's list must forget this table, since operations on the store walk that list and
  // dereference its entries.
  if (attached_to_) {
    auto& v = common_->Tables();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  if (delta_handler_) delta_handler_->table_ = nullptr;
  master_link_.reset();
}

// Throws when any table on the store is open, not just this one, because they all work on the same
// rows.
void TjexCustomMemTable::CheckOpenForStructure() const {
  for (TjexCustomMemTable* t : common_->Tables()) {
    if (t->Active()) throw EMemTableError("Table must be closed for this operation.");
  }
}

// The setting feeds DefaultLayoutFlags in BuildLayout, so a new value takes effect when the layout
// is next built on opening.
void TjexCustomMemTable::SetPerformance(TjexPerformance performance) {
  if (performance == common_->Performance) return;
  if (Active()) throw EMemTableError("Table must be closed for this operation.");
  common_->Performance = performance;
}

void TjexCustomMemTable::SetAttachMaxCount(int count) {
  if (count <= 0) throw EMemTableError("Invalid argument.");
  CheckOpenForStructure();
  common_->AttachMaxCount = count;
}

void TjexCustomMemTable::SetAttachedTo(TjexCustomMemTable* master) {
  // Attachments are one level deep: the master may not itself be attached, and a table with
  // attachments of its own may not become one.
  if (master == attached_to_) return;
  if (master == this) throw EMemTableError("Cant attach memorytable to it self.");
  if (master && master->attached_to_) throw EMemTableError("Cant attach to another table which itself is an attachment.");
  if (Active()) throw EMemTableError("Table must be closed for this operation.");
  if (own_common_->Tables().size() > 1) throw EMemTableError("Children are attached to this table.");
  // The list includes the master itself, hence the + 1. With AttachMaxCount 2, a list of three
  // (the master and two attachments) refuses another table.
  if (master && static_cast<int>(master->common_->Tables().size()) >= master->common_->AttachMaxCount + 1)
    throw EMemTableError("Too many tables attached to " + std::string("this table."));
  if (attached_to_) {
    auto& v = common_->Tables();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  attached_to_ = master;
  // On detaching nothing is pushed, because the table's own store still lists it.
  common_ = master ? master->common_ : own_common_.get();
  if (master) common_->Tables().push_back(this);
}

// Keeps the two pointers paired one to one: the former handler loses its table, and a handler
// taken over from another table is removed from that table too.
void TjexCustomMemTable::SetDeltaHandler(TjexCustomDeltaHandler* handler) {
  if (handler == delta_handler_) return;
  if (delta_handler_) delta_handler_->table_ = nullptr;
  delta_handler_ = handler;
  if (handler) {
    if (handler->table_ && handler->table_ != this) handler->table_->delta_handler_ = nullptr;
    handler->table_ = this;
  }
}

void TjexCustomMemTable::Progress(int percent, TjexProgressCode code) {
  if (OnProgress && (ProgressFlags & ProgressBit(code))) OnProgress(*this, percent, code);
}

// ---- Opening, closing and the field layout ----

void TjexCustomMemTable::BuildLayout() {
  // Storage flags start from the type, the size and the performance setting; OnSetupField may then
  // change them for fields that are not blobs.
  const TFieldDefs& defs = FieldDefs();
  std::vector<uint8_t> flags(defs.Count());
  for (int i = 0; i < defs.Count(); ++i) {
    flags[i] = DefaultLayoutFlags(defs[i].DataType(), defs[i].Size(), common_->Performance);
    if (OnSetupField && !IsBlobFieldType(defs[i].DataType())) OnSetupField(*this, defs[i], flags[i]);
  }
  common_->Layout().Build(defs, flags);
}

// Gives each calculated field a null byte plus its value in one buffer that serves one row at a
// time. Two such fields of 4 and 8 bytes get offsets 0 and 5 in a buffer of 14 bytes. Slots are
// indexed by field index, so other fields keep an unused {0, 0} entry.
void TjexCustomMemTable::BuildCalcLayout() {
  calc_slots_.assign(FieldCount(), CalcSlot{0, 0});
  int size = 0;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Fields(i);
    if (!f.Calculated()) continue;
    if (!MemTableSupportsType(f.DataType()) || f.IsBlob())
      throw EMemTableError("Fielddef " + f.FieldName() + " (" + f.DisplayLabel() + ")" + " Datatype " +
                           std::to_string(f.DataType()) + " not supported.");
    calc_slots_[i] = CalcSlot{size, f.DataSize()};
    size += 1 + f.DataSize();
  }
  calc_buffer_.assign(size, 0);
  calc_row_ = nullptr;
}

// The first table to open on a store empties it and builds the row layout. A table that opens
// while another is active joins the existing rows and layout, which must not be rebuilt under
// them.
void TjexCustomMemTable::InternalOpen() {
  Guard g(common_->Mutex());
  if (attached_to_) {
    if (attached_to_->FieldDefs().Count() == 0 && !attached_to_->Active())
      throw EMemTableError("Cannot open an attached table before its master has fields.");
    // Field numbers address slots of the shared layout, so an attached table takes over its
    // master's definitions.
    FieldDefs().Assign(attached_to_->FieldDefs());
  } else if (FieldDefs().Count() == 0 && !DefaultFields()) {
    // Fields added by hand define the structure.
    for (int i = 0; i < FieldCount(); ++i) {
      TField& f = Fields(i);
      // Ordinary calculated fields are left out because their values live in calc_buffer_ and not
      // in the row.
      if (f.FieldKind() != TFieldKind::fkData && f.FieldKind() != TFieldKind::fkInternalCalc) continue;
      TFieldDef& d = FieldDefs().Add(f.FieldName(), f.DataType(), f.Size(), f.Required());
      d.SetPrecision(f.Precision());
      d.SetInternalCalcField(f.FieldKind() == TFieldKind::fkInternalCalc);
    }
  }
  if (FieldDefs().Count() == 0) throw EMemTableError("There must be at least one field");
  bool othersOpen = false;
  for (TjexCustomMemTable* t : common_->Tables()) othersOpen = othersOpen || (t != this && t->Active());
  if (!othersOpen) {
    common_->Clear();
    BuildLayout();
  }
  // The calculated layout is made by walking the field objects, so they have to be created first.
  CreateFields();
  BuildCalcLayout();
  BuildIndexes();
  cur_row_ = nullptr;
  cur_pos_ = -1;
}

// Drops what this table holds on its own, then empties the store if no other table on it is open.
// The edit buffer and range keys are separate blocks that are not in the store, so they are
// released individually.
void TjexCustomMemTable::InternalClose() {
  Guard g(common_->Mutex());
  if (edit_row_) {
    common_->FreeBlock(edit_row_);
    edit_row_ = nullptr;
  }
  override_row_ = nullptr;
  FreeRange();
  ClearIndexes();
  cur_row_ = nullptr;
  cur_pos_ = -1;
  bool othersOpen = false;
  for (TjexCustomMemTable* t : common_->Tables()) othersOpen = othersOpen || (t != this && t->Active());
  // While another table is active the rows stay, so closing one of several attached tables loses
  // no data.
  if (!othersOpen) common_->Clear();
  if (DefaultFields()) DestroyFields();
  calc_slots_.clear();
  calc_buffer_.clear();
  calc_row_ = nullptr;
}

// ---- Field values ----

TjexRow* TjexCustomMemTable::ActiveRow() const {
  // The order matters: a running calculation wins over an override row, which wins over the edit
  // buffer. A filter can therefore examine other rows while this table is in the middle of an
  // edit.
  if (calc_state_) return calc_target_;
  if (override_row_) return override_row_;
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) return edit_row_;
  return cur_row_;
}

// InternalEdit clears the heap pointers of the edit buffer but keeps the null bytes. A null
// pointer in a buffer with a valid RowSlot thus means an untouched value, which is fetched from
// the stored row. If neither row has a block the value is empty; callers have already tested the
// null byte.
bool TjexCustomMemTable::ReadOutOfLine(const TjexRow* row, const TjexFieldSlot& slot, int fieldNo,
                                       std::string& bytes) const {
  const uint8_t* block = TjexCommon::HeapBlock(row, slot);
  // An unchanged value of an edit buffer is read from the stored row of the same slot.
  if (!block && !(row->RowFlags & rfStored) && row->RowSlot >= 0) {
    const TjexRow* stored = common_->RowAt(row->RowSlot);
    if (stored) block = TjexCommon::HeapBlock(stored, slot);
  }
  if (!block) {
    bytes.clear();
    return true;
  }
  bytes.assign(reinterpret_cast<const char*>(block + 4), TjexCommon::HeapLength(block));
  if ((slot.Flags & lfCompressed) && OnDecompressField) {
    OnDecompressField(const_cast<TjexCustomMemTable&>(*this), FieldDefs()[fieldNo - 1], bytes);
  }
  return true;
}

// Replaces the value's heap block, or makes the value null when bytes is null; an empty string
// still counts as a value. The new block is built before the old one is freed, so a compress
// handler that throws or a value that is too large leaves the row as it was.
void TjexCustomMemTable::WriteOutOfLine(TjexRow* row, const TjexFieldSlot& slot, int fieldNo, const std::string* bytes) {
  uint8_t* old = TjexCommon::HeapBlock(row, slot);
  uint8_t* fresh = nullptr;
  if (bytes) {
    std::string stored = *bytes;
    if ((slot.Flags & lfCompressed) && OnCompressField) OnCompressField(*this, FieldDefs()[fieldNo - 1], stored);
    if (stored.size() > UINT32_MAX) throw EMemTableError("Value too large");
    fresh = TjexCommon::NewHeapBlock(stored.data(), static_cast<uint32_t>(stored.size()));
  }
  std::free(old);
  TjexCommon::SetHeapBlock(row, slot, fresh);
  row->DataArea[slot.Offset] = bytes ? 2 : 0;
}

// Returns false for a null value, for a missing row and for a field without a place in the row;
// the buffer is then not written.
bool TjexCustomMemTable::GetFieldData(const TField& field, void* buffer) const {
  Guard g(common_->Mutex());
  if (field.Calculated()) {
    if (field.Index() < 0 || field.Index() >= static_cast<int>(calc_slots_.size())) return false;
    // Calculated values are worked out on demand, when the buffer belongs to another row. During a
    // calculation this is skipped, since a handler that reads a calculated field would otherwise
    // start the calculation again.
    if (!calc_state_ && calc_row_ != ActiveRow()) const_cast<TjexCustomMemTable*>(this)->CalcFieldsOfActiveRow();
    const CalcSlot& c = calc_slots_[field.Index()];
    if (calc_buffer_[c.offset] == 0) return false;
    std::memcpy(buffer, calc_buffer_.data() + c.offset + 1, c.size);
    return true;
  }
  const TjexRow* row = ActiveRow();
  if (!row || field.FieldNo() <= 0) return false;
  const TjexFieldSlot& slot = common_->Layout().Slot(field.FieldNo());
  if (row->DataArea[slot.Offset] == 0) return false;
  if (!slot.OutOfLine()) {
    std::memcpy(buffer, row->DataArea + slot.Offset + 1, slot.ValueSize);
    return true;
  }
  std::string bytes;
  ReadOutOfLine(row, slot, field.FieldNo(), bytes);
  // SetFieldData stores just the used part of a buffer, so the rest is zeroed: a string "abc"
  // comes back as its 4 stored bytes followed by zeros up to ValueSize.
  std::memset(buffer, 0, slot.ValueSize);
  std::memcpy(buffer, bytes.data(), std::min<size_t>(bytes.size(), slot.ValueSize));
  return true;
}

bool TjexCustomMemTable::GetBlobData(const TField& field, std::string& bytes) const {
  Guard g(common_->Mutex());
  bytes.clear();
  const TjexRow* row = ActiveRow();
  if (!row || field.FieldNo() <= 0) return false;
  const TjexFieldSlot& slot = common_->Layout().Slot(field.FieldNo());
  if (row->DataArea[slot.Offset] == 0) return false;
  ReadOutOfLine(row, slot, field.FieldNo(), bytes);
  return true;
}

// Null and empty both come back as an empty string; use GetBlobData to tell them apart.
std::string TjexCustomMemTable::GetBlobBytes(const TField& field) const {
  std::string bytes;
  GetBlobData(field, bytes);
  return bytes;
}

void TjexCustomMemTable::CheckWritable(const TField& field) const {
  // An override row is a temporary target, such as the key row of MakeKeyRow. It accepts values in
  // browse state and for read-only fields.
  if (override_row_ && !calc_state_) return;
  if (field.Calculated()) {
    if (!calc_state_) throw EMemTableError("Field " + field.FieldName() + " is read only");
    return;
  }
  // Within OnCalcFields just calculated and internally calculated fields may be set, so a handler
  // cannot alter ordinary data.
  if (calc_state_ && field.FieldKind() != TFieldKind::fkInternalCalc)
    throw EMemTableError("Dataset is not in edit mode.");
  if (!calc_state_ && State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert)
    throw EMemTableError("Dataset is not in edit mode.");
  if (!IgnoreReadOnly && (field.ReadOnly() || ReadOnly))
    throw EMemTableError("Field " + field.FieldName() + " is read only");
}

// Records a user edit: edit_changed_ makes InternalPost store the buffer, and clearing calc_row_
// makes the calculated fields be worked out again. Writes to key rows or from a calculation are no
// edits and raise no event.
void TjexCustomMemTable::FieldWritten(const TField& field) {
  if (override_row_ || calc_state_) return;
  edit_changed_ = true;
  SetModified(true);
  calc_row_ = nullptr;
  DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(&field));
}

// Writes to the calculated buffer, straight into the row, or through a new heap block, depending
// on the field. A null buffer sets the value to null and, for values held in place, zeroes their
// bytes.
void TjexCustomMemTable::SetFieldData(const TField& field, const void* buffer) {
  Guard g(common_->Mutex());
  CheckWritable(field);
  if (field.Calculated()) {
    const CalcSlot& c = calc_slots_.at(field.Index());
    calc_buffer_[c.offset] = buffer ? 2 : 0;
    if (buffer) std::memcpy(calc_buffer_.data() + c.offset + 1, buffer, c.size);
    else std::memset(calc_buffer_.data() + c.offset + 1, 0, c.size);
    return;
  }
  TjexRow* row = ActiveRow();
  if (!row || field.FieldNo() <= 0) throw EMemTableInvalidRecord("Invalid record ");
  const TjexFieldSlot& slot = common_->Layout().Slot(field.FieldNo());
  if (!slot.OutOfLine()) {
    row->DataArea[slot.Offset] = buffer ? 2 : 0;
    if (buffer) std::memcpy(row->DataArea + slot.Offset + 1, buffer, slot.ValueSize);
    else std::memset(row->DataArea + slot.Offset + 1, 0, slot.ValueSize);
  } else if (!buffer) {
    WriteOutOfLine(row, slot, field.FieldNo(), nullptr);
  } else {
    // Keep only the used part of the native buffer.
    const auto* b = static_cast<const uint8_t*>(buffer);
    size_t n = slot.ValueSize;
    // The text types keep the characters and one terminator: "abc" takes 4 bytes. The counted
    // types keep their length prefix and the bytes it announces, capped by the field size: a wide
    // string with a length of 6 takes 4 + 6 = 10 bytes, a variable byte field with a length of 5
    // takes 2 + 5 = 7.
    if (slot.Type == ftString || slot.Type == ftFixedChar || slot.Type == ftGuid) {
      n = strnlen(reinterpret_cast<const char*>(b), slot.ValueSize - 1) + 1;
    } else if (slot.Type == ftWideString) {
      uint32_t len;
      std::memcpy(&len, b, 4);
      n = 4 + std::min<size_t>(len, static_cast<size_t>(slot.Size) * 2);
    } else if (slot.Type == ftVarBytes) {
      uint16_t len;
      std::memcpy(&len, b, 2);
      n = 2 + std::min<size_t>(len, static_cast<size_t>(slot.Size));
    }
    std::string bytes(reinterpret_cast<const char*>(b), n);
    WriteOutOfLine(row, slot, field.FieldNo(), &bytes);
  }
  FieldWritten(field);
}

// A null pointer makes the value null. The bytes go whole into a new heap block, without the
// trimming that SetFieldData does.
void TjexCustomMemTable::SetBlobData(const TField& field, const std::string* bytes) {
  Guard g(common_->Mutex());
  CheckWritable(field);
  TjexRow* row = ActiveRow();
  if (!row || field.FieldNo() <= 0) throw EMemTableInvalidRecord("Invalid record ");
  WriteOutOfLine(row, common_->Layout().Slot(field.FieldNo()), field.FieldNo(), bytes);
  FieldWritten(field);
}

// Fills the calculated buffer for the row that field access currently refers to. The buffer is
// zeroed first, so a field that the handler does not set reads as null and no value of the
// previous row shows through.
void TjexCustomMemTable::CalcFieldsOfActiveRow() {
  Guard g(common_->Mutex());
  TjexRow* row = ActiveRow();
  std::fill(calc_buffer_.begin(), calc_buffer_.end(), 0);
  calc_row_ = row;
  if (!row || !OnCalcFields || calc_slots_.empty()) return;
  // The target is taken before calc_state_ is set, because from then on ActiveRow returns
  // calc_target_.
  calc_target_ = row;
  calc_state_ = true;
  try {
    OnCalcFields(*this);
  } catch (...) {
    calc_state_ = false;
    throw;
  }
  calc_state_ = false;
}

// Discards the calculated values; unless RecalcOnFetch asks for them at once, GetFieldData works
// them out when one is first read.
void TjexCustomMemTable::CalculateFields() {
  calc_row_ = nullptr;
  if (RecalcOnFetch && OnCalcFields) CalcFieldsOfActiveRow();
}

// ---- Cursor ----

bool TjexCustomMemTable::IsFiltered() const {
  // A false result lets callers take every index entry as visible and skip RowVisible. Deleted
  // rows still in the store therefore count as a filter, even if none has been set.
  return status_filter_ != 0 || common_->DeletedCount() > 0 || (Filtered() && OnFilterRecord) ||
         (RangeActive() && !RangeSuspended) || (!MasterDetailSuspended && master_link_ && master_link_->Active() && !MasterFields.empty());
}

// Tests status first, then range, master and user filter. The candidate becomes the override row
// so that the filter handler and MatchesMaster read its fields; the former override is put back,
// also on an exception, so that tests can nest. A status filter of 8, the bit of rowDeleted, shows
// deleted rows alone.
bool TjexCustomMemTable::RowVisible(TjexRow* row) {
  if (!row) return false;
  if (status_filter_ != 0 && !(status_filter_ & kRowStatusBit(row->RowStatus))) return false;
  if (status_filter_ == 0 && row->RowStatus == rowDeleted) return false;
  if (!IsFiltered()) return true;
  TjexRow* saved = override_row_;
  override_row_ = row;
  bool visible = true;
  try {
    visible = InRange(row) && MatchesMaster(row) && (!Filtered() || FilterAccepts());
  } catch (...) {
    override_row_ = saved;
    throw;
  }
  override_row_ = saved;
  return visible;
}

// Scans the current index from position in steps of direction (+1 or -1) and moves the cursor to
// the first visible row. A start outside the index, such as -1 or the row count, simply finds
// nothing, and a failed search leaves the cursor members unchanged.
bool TjexCustomMemTable::Seek(int position, int direction) {
  TjexIndex& index = *current_index_;
  if (index.Dirty()) RebuildIndex(index);
  int n = index.Refs().Count();
  bool filtered = IsFiltered();
  for (int p = position; p >= 0 && p < n; p += direction) {
    TjexRow* row = index.Refs()[p];
    if (!filtered || RowVisible(row)) {
      cur_pos_ = p;
      cur_row_ = row;
      return true;
    }
  }
  return false;
}

// Chooses a neighbour for a row that has gone. The old position now holds its successor, so the
// search runs forward from there and then backward. If the last of 5 rows goes, position 4 is past
// the end and the row at 3 is taken.
void TjexCustomMemTable::CursorLost() {
  int pos = std::max(cur_pos_, 0);
  cur_row_ = nullptr;
  if (!Seek(pos, +1) && !Seek(pos - 1, -1)) {
    cur_row_ = nullptr;
    cur_pos_ = -1;
  }
}

// Brings the cursor back in line after rows moved, changed or vanished, possibly through another
// table. A null cur_row_ with a position means the row was removed, so a neighbour is taken; a
// position of -1 means there was no current row and nothing is done.
void TjexCustomMemTable::SyncCursor() {
  if (!current_index_) return;
  TjexIndex& index = *current_index_;
  if (index.Dirty()) RebuildIndex(index);
  if (!cur_row_) {
    if (cur_pos_ >= 0) CursorLost();
    return;
  }
  // The usual case, in which nothing has moved, is settled here without searching the index.
  if (cur_pos_ >= 0 && cur_pos_ < index.Refs().Count() && index.Refs()[cur_pos_] == cur_row_ && RowVisible(cur_row_))
    return;
  int pos = LocateRow(index, cur_row_);
  if (pos >= 0 && RowVisible(cur_row_)) {
    cur_pos_ = pos;
    return;
  }
  CursorLost();
}

bool TjexCustomMemTable::InternalFirst() {
  Guard g(common_->Mutex());
  if (!Seek(0, +1)) {
    cur_row_ = nullptr;
    cur_pos_ = -1;
    return false;
  }
  return true;
}

// The index is rebuilt before its count is read, since a dirty index may hold a different number
// of rows.
bool TjexCustomMemTable::InternalLast() {
  Guard g(common_->Mutex());
  if (current_index_->Dirty()) RebuildIndex(*current_index_);
  if (!Seek(current_index_->Refs().Count() - 1, -1)) {
    cur_row_ = nullptr;
    cur_pos_ = -1;
    return false;
  }
  return true;
}

// Syncs first, as another table may have shifted the rows. At the end the cursor stays on its row,
// so the caller gets false but still has a current record.
bool TjexCustomMemTable::InternalNext() {
  Guard g(common_->Mutex());
  SyncCursor();
  if (!cur_row_) return false;
  int pos = cur_pos_;
  TjexRow* row = cur_row_;
  if (Seek(pos + 1, +1)) return true;
  cur_pos_ = pos;
  cur_row_ = row;
  return false;
}

bool TjexCustomMemTable::InternalPrior() {
  Guard g(common_->Mutex());
  SyncCursor();
  if (!cur_row_) return false;
  int pos = cur_pos_;
  TjexRow* row = cur_row_;
  if (Seek(pos - 1, -1)) return true;
  cur_pos_ = pos;
  cur_row_ = row;
  return false;
}

bool TjexCustomMemTable::InternalHasCurrent() const { return cur_row_ != nullptr; }

TjexRow* TjexCustomMemTable::CurrentRow() const { return cur_row_; }

// During an edit this is the status of the edit buffer, and without any row it is rowUnchanged.
TjexRowStatus TjexCustomMemTable::CurrentRowStatus() const {
  const TjexRow* row = ActiveRow();
  return row ? row->RowStatus : rowUnchanged;
}

// Sets the flag that makes CheckPoint skip the row, leaving its status and older versions in
// place. It acts on the override or cursor row, not on the edit buffer.
void TjexCustomMemTable::SetCurrentRowKeepStatus(bool keep) {
  Guard g(common_->Mutex());
  TjexRow* row = override_row_ ? override_row_ : cur_row_;
  if (!row) throw EMemTableInvalidRecord("Invalid record ");
  row->RowFlags = keep ? (row->RowFlags | rfKeepStatus) : (row->RowFlags & ~rfKeepStatus);
}

// Without a filter this is the size of the index; with one, each row is tested, so the cost grows
// with the table and the filter handler runs for the rows that reach it.
int TjexCustomMemTable::RecordCount() const {
  if (!Active()) return 0;
  Guard g(common_->Mutex());
  auto* self = const_cast<TjexCustomMemTable*>(this);
  TjexIndex& index = *current_index_;
  if (index.Dirty()) self->RebuildIndex(index);
  if (!IsFiltered()) return index.Refs().Count();
  int n = 0;
  for (int p = 0; p < index.Refs().Count(); ++p) n += self->RowVisible(index.Refs()[p]) ? 1 : 0;
  return n;
}

int TjexCustomMemTable::RecNo() const {
  if (!Active() || State() == TDataSetState::dsInsert) return -1;
  Guard g(common_->Mutex());
  auto* self = const_cast<TjexCustomMemTable*>(this);
  self->SyncCursor();
  if (!cur_row_) return -1;
  // The result counts from 1 among visible rows. With the cursor at index position 4 and two
  // hidden rows before it, the record number is 3.
  if (!IsFiltered()) return cur_pos_ + 1;
  int n = 0;
  for (int p = 0; p <= cur_pos_; ++p) n += self->RowVisible(current_index_->Refs()[p]) ? 1 : 0;
  return n;
}

void TjexCustomMemTable::InternalRefresh() {
  Guard g(common_->Mutex());
  if (current_index_ && current_index_->Dirty()) RebuildIndex(*current_index_);
  SyncCursor();
  calc_row_ = nullptr;
}

void TjexCustomMemTable::FilterChanged() {
  if (Active()) First();
}

// Statuses are part of each index, so every index of this table must be rebuilt under the new set.
// Zero restores the normal set without deleted rows.
void TjexCustomMemTable::SetStatusFilter(TjexRowStatusSet statuses) {
  Guard g(common_->Mutex());
  if (Active()) CheckBrowseMode();
  status_filter_ = statuses;
  for (auto& index : indexes_) {
    index->SetStatuses(statuses ? statuses : kIndexedStatuses);
    index->SetDirty(true);
  }
  if (Active()) First();
}

// Unlike SetStatusFilter, neither ends an edit nor moves the cursor, so the caller has to
// reposition. An unchanged set costs no rebuild.
void TjexCustomMemTable::SetStatusFilterQuietly(TjexRowStatusSet statuses) {
  Guard g(common_->Mutex());
  if (statuses == status_filter_) return;
  status_filter_ = statuses;
  for (auto& index : indexes_) {
    index->SetStatuses(statuses ? statuses : kIndexedStatuses);
    index->SetDirty(true);
  }
}

// ---- Bookmarks ----

namespace {

// The identity ties a bookmark to one store, which lets tables attached to it exchange bookmarks.
// The slot finds the row, and the serial proves that the slot still holds the same one.
struct BookmarkData {
  uint32_t identity;
  int32_t slot;
  uint32_t serial;
};

}  // namespace

// Needs a current row, since cur_row_ is read without a test.
TBookmark TjexCustomMemTable::InternalGetBookmark() const {
  BookmarkData d{common_->Identity(), cur_row_->RowSlot, cur_row_->RowSerial};
  TBookmark b(sizeof d);
  std::memcpy(b.data(), &d, sizeof d);
  return b;
}

// Tests that the row still exists and has an accepted status; user filter, range and master are
// not consulted.
bool TjexCustomMemTable::BookmarkValid(const TBookmark& bookmark) const {
  if (!Active() || bookmark.size() != sizeof(BookmarkData)) return false;
  BookmarkData d;
  std::memcpy(&d, bookmark.data(), sizeof d);
  Guard g(common_->Mutex());
  if (d.identity != common_->Identity()) return false;
  const TjexRow* row = common_->RowAt(d.slot);
  if (!row || row->RowSerial != d.serial) return false;
  return status_filter_ ? (status_filter_ & kRowStatusBit(row->RowStatus)) != 0 : row->RowStatus != rowDeleted;
}

void TjexCustomMemTable::InternalGotoBookmark(const TBookmark& bookmark) {
  BookmarkData d{};
  if (bookmark.size() == sizeof d) std::memcpy(&d, bookmark.data(), sizeof d);
  if (!BookmarkValid(bookmark)) throw EMemTableError("Bookmark " + std::to_string(d.serial) + " not found.");
  Guard g(common_->Mutex());
  cur_row_ = common_->RowAt(d.slot);
  cur_pos_ = -1;
  int pos = LocateRow(*current_index_, cur_row_);
  // The row can exist in the store and still have no place in the current index.
  if (pos < 0) throw EMemTableError("Bookmark " + std::to_string(d.serial) + " not found.");
  cur_pos_ = pos;
}

// ---- Editing ----

void TjexCustomMemTable::InternalEdit() {
  Guard g(common_->Mutex());
  SyncCursor();
  if (!cur_row_) throw EMemTableInvalidRecord("Invalid record ");
  TjexRow* e = common_->AllocRow();
  // The header copy below overwrites DataArea with the stored row's pointer, so the buffer's own
  // pointer is kept and put back.
  uint8_t* data = e->DataArea;
  *e = *cur_row_;
  e->DataArea = data;
  // Marks the row as a buffer, which is what lets ReadOutOfLine fall back on the stored row.
  e->RowFlags &= ~rfStored;
  e->OlderVersion = nullptr;
  e->CursorPos = cur_pos_;
  std::memcpy(data, cur_row_->DataArea, common_->Layout().DataSize());
  const TjexFieldLayout& layout = common_->Layout();
  // The copied data area also contains the stored row's heap pointers. They are cleared so that no
  // block has two owners, and a null pointer then stands for an unchanged value.
  if (layout.HasOutOfLine()) {
    for (int i = 1; i <= layout.SlotCount(); ++i) {
      if (layout.Slot(i).OutOfLine()) TjexCommon::SetHeapBlock(e, layout.Slot(i), nullptr);
    }
  }
  edit_row_ = e;
  edit_changed_ = false;
  calc_row_ = nullptr;
}

void TjexCustomMemTable::InternalInsert(bool append) {
  Guard g(common_->Mutex());
  SyncCursor();
  edit_row_ = common_->AllocRow();
  edit_row_->CursorPos = std::max(cur_pos_, 0);
  // Held until InternalPost hands it to AssignRowOrder. The cursor itself is not moved, so a
  // cancelled insert stays on the former row.
  edit_append_ = append;
  edit_changed_ = false;
  calc_row_ = nullptr;
}

// Pending changes exist in the buffer alone, so discarding it restores the record; the stored row
// was never touched.
void TjexCustomMemTable::InternalCancel() {
  Guard g(common_->Mutex());
  if (edit_row_) common_->FreeBlock(edit_row_);
  edit_row_ = nullptr;
  calc_row_ = nullptr;
}

// Stores the edit buffer. An edit is copied into the existing stored row, whose address, slot and
// serial stay the same, so that cursors of other tables and bookmarks still find it. For an insert
// the buffer itself becomes the stored row.
void TjexCustomMemTable::InternalPost() {
  Guard g(common_->Mutex());
  if (!edit_row_) throw EMemTableInvalidRecord("Invalid record ");
  const TjexFieldLayout& layout = common_->Layout();
  if (State() == TDataSetState::dsEdit) {
    TjexRow* stored = common_->RowAt(edit_row_->RowSlot);
    if (!stored) throw EMemTableInvalidRecord("Invalid record ");
    // An edit without any write changes nothing: no new status, no version and no work on the
    // indexes.
    if (edit_changed_) {
      // Each open table has its own indexes over the shared rows, so all their unique ones are
      // checked before anything is modified.
      for (TjexCustomMemTable* t : common_->Tables()) {
        if (!t->Active()) continue;
        for (auto& index : t->indexes_) {
          if (index->Unique()) t->CheckUnique(*index, edit_row_, stored);
        }
      }
      edit_row_->RowStatus = rowModified;
      edit_row_->OlderVersion = stored->OlderVersion;
      // In the mode that keeps all versions each post adds one, otherwise only the first post
      // after a checkpoint does. Three posts to a freshly loaded row leave three older versions in
      // the first case and one, the original, in the second.
      if (common_->EnableVersioning &&
          (common_->VersioningMode == TjexVersioningMode::mtvmAllSinceCheckPoint || !stored->OlderVersion)) {
        TjexRow* v = common_->CopyRow(stored);
        v->RowFlags |= rfStored;
        v->OlderVersion = stored->OlderVersion;
        edit_row_->OlderVersion = v;
      }
      // The row leaves the indexes while it still holds its old key values and returns through
      // AllTablesInsert once the new ones are in place.
      AllTablesRemove(stored);
      // Move the changed out-of-line values into the stored row; keep the unchanged ones.
      std::vector<uint8_t*> blocks;
      if (layout.HasOutOfLine()) {
        for (int i = 1; i <= layout.SlotCount(); ++i) {
          const TjexFieldSlot& s = layout.Slot(i);
          if (!s.OutOfLine()) continue;
          uint8_t* eb = TjexCommon::HeapBlock(edit_row_, s);
          uint8_t* sb = TjexCommon::HeapBlock(stored, s);
          // A block in the buffer is a new value and a zero null byte is a value set to null; in
          // both cases the stored block is freed. A null pointer with a set null byte means
          // unchanged, and the stored block is kept.
          if (eb || edit_row_->DataArea[s.Offset] == 0) {
            std::free(sb);
            sb = eb;
          }
          // The pointers are collected in slot order because copying the data area overwrites
          // those in the stored row; the loop after the copy puts them back in the same order.
          blocks.push_back(sb);
          TjexCommon::SetHeapBlock(edit_row_, s, nullptr);
        }
      }
      uint8_t* data = stored->DataArea;
      *stored = *edit_row_;
      stored->DataArea = data;
      stored->CursorPos = -1;
      std::memcpy(data, edit_row_->DataArea, layout.DataSize());
      if (layout.HasOutOfLine()) {
        size_t k = 0;
        for (int i = 1; i <= layout.SlotCount(); ++i) {
          if (layout.Slot(i).OutOfLine()) TjexCommon::SetHeapBlock(stored, layout.Slot(i), blocks[k++]);
        }
      }
      // The header came from the buffer, where this flag had been cleared.
      stored->RowFlags |= rfStored;
      stored->TxLevel = common_->TransactionLevel;
      AllTablesInsert(stored);
    }
    common_->FreeBlock(edit_row_);
    edit_row_ = nullptr;
    cur_row_ = stored;
    SyncCursor();
    return;
  }

  // Insert.
  TjexRow* row = edit_row_;
  // Checked before any number is drawn, so a rejected insert uses up no auto-increment value and
  // the buffer stays open for correction.
  for (TjexCustomMemTable* t : common_->Tables()) {
    if (!t->Active()) continue;
    for (auto& index : t->indexes_) {
      if (index->Unique()) t->CheckUnique(*index, row, nullptr);
    }
  }
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Fields(i);
    if (f.DataType() != ftAutoInc || f.FieldNo() <= 0) continue;
    const TjexFieldSlot& s = layout.Slot(f.FieldNo());
    int32_t v;
    if (row->DataArea[s.Offset] != 0) {
      std::memcpy(&v, row->DataArea + s.Offset + 1, 4);
      // A value given by the user raises the counter: after 20 is posted, the next generated
      // number is 21. A lower value leaves the counter alone.
      common_->AutoIncHighest = std::max<int64_t>(common_->AutoIncHighest, v);
    } else if (!IgnoreAutoIncPopulation) {
      // Numbering continues after the highest value but not below the minimum: with a highest
      // value of 7 and a minimum of 100, the next number is 100.
      int64_t next = std::max<int64_t>(common_->AutoIncHighest + 1, common_->AutoIncMinValue);
      if (next > INT32_MAX) throw EMemTableError("Auto-increment value out of range");
      v = static_cast<int32_t>(next);
      common_->AutoIncHighest = next;
      row->DataArea[s.Offset] = 2;
      std::memcpy(row->DataArea + s.Offset + 1, &v, 4);
    }
  }
  row->CursorPos = -1;
  // Without versioning an insert is not tracked as a change, so the row starts as unchanged.
  row->RowStatus = common_->EnableVersioning ? rowInserted : rowUnchanged;
  row->TxLevel = common_->TransactionLevel;
  row->OlderVersion = nullptr;
  row->RowOrder = 0;
  AssignRowOrder(row, edit_append_);
  if (!common_->StoreRow(row))
    throw EMemTableFatalError("Bookmark counter is out of range. Please close and reopen table.");
  // Released only after StoreRow has accepted the row. If that fails, the row is still the edit
  // buffer and InternalCancel frees it.
  edit_row_ = nullptr;
  AllTablesInsert(row);
  cur_row_ = row;
  SyncCursor();
}

// With versioning the row stays in the store marked as deleted, with a copy of its former state as
// its older version, so that Rollback can restore it. Otherwise it is removed for good.
void TjexCustomMemTable::InternalDelete() {
  Guard g(common_->Mutex());
  SyncCursor();
  TjexRow* row = cur_row_;
  if (!row) throw EMemTableInvalidRecord("Invalid record ");
  if (common_->EnableVersioning) {
    AllTablesRemove(row);
    TjexRow* v = common_->CopyRow(row);
    v->RowFlags |= rfStored;
    v->OlderVersion = row->OlderVersion;
    row->OlderVersion = v;
    row->RowStatus = rowDeleted;
    row->TxLevel = common_->TransactionLevel;
    common_->SetDeletedCount(common_->DeletedCount() + 1);
    // The row is offered to the indexes again because a status filter may ask for deleted rows.
    AllTablesInsert(row);
  } else {
    AllTablesRemove(row);
    // The row is about to go, so no table may keep a pointer to it. The other tables keep their
    // cur_pos_, from which their next SyncCursor finds a neighbour.
    for (TjexCustomMemTable* t : common_->Tables()) {
      if (t->cur_row_ == row) t->cur_row_ = nullptr;
      if (t->override_row_ == row) t->override_row_ = nullptr;
    }
    common_->RemoveRow(row);
  }
  // The cursor goes to the row that took the deleted one's place, or the one before it.
  cur_row_ = nullptr;
  CursorLost();
  // Tables without AttachedAutoRefresh catch up when an operation of their own next syncs the
  // cursor.
  for (TjexCustomMemTable* t : common_->Tables()) {
    if (t != this && t->Active() && t->AttachedAutoRefresh) t->SyncCursor();
  }
}

// ---- Operations ----

void TjexCustomMemTable::AppendLoadedRow(TjexRow* row) {
  // Takes ownership of the row and its versions, and frees them if the store refuses the row.
  Guard g(common_->Mutex());
  row->TxLevel = common_->TransactionLevel;
  if (!common_->StoreRow(row)) {
    common_->FreeRowAndVersions(row);
    throw EMemTableFatalError("Bookmark counter is out of range. Please close and reopen table.");
  }
  // Older versions take over the slot, serial and order of the row, because Rollback may put one
  // of them in its place.
  for (TjexRow* v = row->OlderVersion; v; v = v->OlderVersion) {
    v->RowSlot = row->RowSlot;
    v->RowSerial = row->RowSerial;
    v->RowOrder = row->RowOrder;
    v->RowFlags |= rfStored;
  }
  if (row->RowStatus == rowDeleted) common_->SetDeletedCount(common_->DeletedCount() + 1);
  // Marking the indexes dirty makes a long load cost one rebuild at the next use instead of an
  // insertion per row.
  for (TjexCustomMemTable* t : common_->Tables()) {
    for (auto& index : t->indexes_) index->SetDirty(true);
  }
}

void TjexCustomMemTable::UpdateIndexesFromDefs() {
  Guard g(common_->Mutex());
  BuildIndexes();
  // The new indexes may place the current row elsewhere or not contain it.
  SyncCursor();
}

// Clears row pointers in the tables before the row goes. Cursors are not repositioned here; that
// happens at the next SyncCursor.
void TjexCustomMemTable::RemoveLoadedRow(TjexRow* row) {
  Guard g(common_->Mutex());
  for (TjexCustomMemTable* t : common_->Tables()) {
    if (t->cur_row_ == row) t->cur_row_ = nullptr;
    if (t->override_row_ == row) t->override_row_ = nullptr;
    t->calc_row_ = nullptr;
    for (auto& index : t->indexes_) index->SetDirty(true);
  }
  common_->RemoveRow(row);
}

// Swaps the row pointers of each table for slot and serial, since the rows may be freed or
// replaced before RefreshAllTables looks them up again. The two calls belong together.
void TjexCustomMemTable::RememberAllCursors() {
  for (TjexCustomMemTable* t : common_->Tables()) {
    t->saved_slot_ = t->cur_row_ ? t->cur_row_->RowSlot : -1;
    t->saved_serial_ = t->cur_row_ ? t->cur_row_->RowSerial : 0;
    t->cur_row_ = nullptr;
    t->override_row_ = nullptr;
    t->calc_row_ = nullptr;
  }
}

// Second half of RememberAllCursors: rebuilds the view of each open table and finds its row again
// by slot and serial. Callers such as CheckPoint already hold the mutex, so the lock has to allow
// nesting.
void TjexCustomMemTable::RefreshAllTables() {
  Guard g(common_->Mutex());
  for (TjexCustomMemTable* t : common_->Tables()) {
    if (!t->Active()) continue;
    for (auto& index : t->indexes_) index->SetDirty(true);
    TjexRow* row = common_->RowAt(t->saved_slot_);
    t->cur_row_ = row && row->RowSerial == t->saved_serial_ ? row : nullptr;
    // A table that had no position starts looking at 0; one whose row has gone looks near its old
    // position.
    if (!t->cur_row_ && t->cur_pos_ < 0) t->cur_pos_ = 0;
    t->SyncCursor();
    // Tables in the middle of an edit are not told to resync.
    if (t->State() == TDataSetState::dsBrowse) t->Resynced(false);
  }
}

// Removes the rows for all tables on the store, cancelling their pending edits first. Cursors and
// overrides are dropped before the store is cleared, as they point into it.
void TjexCustomMemTable::EmptyTable() {
  Guard g(common_->Mutex());
  if (Active()) Cancel();
  TjexTableState saved = table_state_;
  table_state_ = TjexTableState::mtstEmpty;
  Progress(0, TjexProgressCode::mtpcEmpty);
  for (TjexCustomMemTable* t : common_->Tables()) {
    if (t != this && t->Active()) t->Cancel();
    t->cur_row_ = nullptr;
    t->cur_pos_ = -1;
    t->override_row_ = nullptr;
    t->calc_row_ = nullptr;
  }
  common_->Clear();
  for (TjexCustomMemTable* t : common_->Tables()) {
    for (auto& index : t->indexes_) {
      index->Refs().Clear();
      // An empty index matches an empty store, so no rebuild is due.
      index->SetDirty(false);
    }
    if (t->Active()) t->Resynced(true);
  }
  Progress(100, TjexProgressCode::mtpcEmpty);
  table_state_ = saved;
}

// Makes the present contents the new starting point: older versions are freed, deleted rows are
// removed and the others become unchanged. Rows flagged rfKeepStatus are passed over and keep
// their versions.
void TjexCustomMemTable::CheckPoint() {
  if (attached_to_) throw EMemTableError("Cannot checkpoint attached table.");
  Progress(0, TjexProgressCode::mtpcCheckPoint);
  {
    Guard g(common_->Mutex());
    if (Active()) CheckBrowseMode();
    TjexTableState saved = table_state_;
    table_state_ = TjexTableState::mtstCheckPoint;
    bool versioning = common_->EnableVersioning;
    common_->EnableVersioning = false;
    RememberAllCursors();
    int total = common_->SlotCount();
    int deleted = 0;
    for (int slot = total - 1, done = 0; slot >= 0; --slot, ++done) {
      // Reports every 100 slots: after 100 of 400 the value is 25.
      if (done % 100 == 0 && done > 0 && total > 0) Progress(done * 100 / total, TjexProgressCode::mtpcCheckPoint);
      TjexRow* row = common_->RowAt(slot);
      if (!row) continue;
      if (row->RowFlags & rfKeepStatus) {
        deleted += row->RowStatus == rowDeleted ? 1 : 0;
        continue;
      }
      common_->FreeOlderVersions(row);
      if (row->RowStatus == rowDeleted) {
        common_->RemoveRow(row);
      } else {
        row->RowStatus = rowUnchanged;
        row->RowFlags &= ~rfKeepStatus;
      }
    }
    // Rows kept with their status may still be deleted ones; they stay counted.
    common_->SetDeletedCount(deleted);
    common_->EnableVersioning = versioning;
    table_state_ = saved;
    RefreshAllTables();
  }
  if (Active()) First();
  Progress(100, TjexProgressCode::mtpcCheckPoint);
}

// Levels nest, and rows posted or deleted from now on carry the new level, which is how Rollback
// finds them. Rolling back needs each intermediate state, hence the demand for the mode that keeps
// all versions.
void TjexCustomMemTable::StartTransaction() {
  if (!common_->EnableVersioning || common_->VersioningMode != TjexVersioningMode::mtvmAllSinceCheckPoint)
    throw EMemTableError("Transactioning requires multiversion versioning.");
  Guard g(common_->Mutex());
  ++common_->TransactionLevel;
}

// Hands the changes of the current level to the one around it: after committing level 2 its
// versions count as level 1, so rolling back level 1 undoes them too. Outside a transaction it
// does nothing.
void TjexCustomMemTable::Commit() {
  if (!common_->EnableVersioning || common_->VersioningMode != TjexVersioningMode::mtvmAllSinceCheckPoint)
    throw EMemTableError("Transactioning requires multiversion versioning.");
  Guard g(common_->Mutex());
  int level = common_->TransactionLevel;
  if (level <= 0) return;
  if (Active()) CheckBrowseMode();
  for (int slot = 0; slot < common_->SlotCount(); ++slot) {
    // Older versions are relabelled as well, because a later Rollback tests the level of each
    // version it uncovers.
    for (TjexRow* v = common_->RowAt(slot); v; v = v->OlderVersion) {
      if (v->TxLevel == level) v->TxLevel = level - 1;
    }
  }
  common_->TransactionLevel = level - 1;
  RememberAllCursors();
  RefreshAllTables();
}

// Undoes the changes of the innermost level and ends it. Pending edits are cancelled first, and
// cursors are remembered because the rows they point to may be freed.
void TjexCustomMemTable::Rollback() {
  if (!common_->EnableVersioning || common_->VersioningMode != TjexVersioningMode::mtvmAllSinceCheckPoint)
    throw EMemTableError("Transactioning requires multiversion versioning.");
  Guard g(common_->Mutex());
  int level = common_->TransactionLevel;
  if (level <= 0) return;
  for (TjexCustomMemTable* t : common_->Tables()) {
    if (t->Active()) t->Cancel();
  }
  RememberAllCursors();
  for (int slot = 0; slot < common_->SlotCount(); ++slot) {
    TjexRow* row = common_->RowAt(slot);
    // Peels off versions until one from an outer level is on top. Two versions of level 1 over one
    // of level 0 take two passes, and the level 0 version ends up in the slot.
    while (row && row->TxLevel == level) {
      if (row->RowStatus == rowUnchanged) break;
      // Reaching the version that inserted the row means that it did not exist before, so it is
      // removed whole. A changed row without an older version has nothing to return to and stays.
      if (row->RowStatus == rowInserted || !row->OlderVersion) {
        if (row->RowStatus != rowInserted) break;
        common_->RemoveRow(row);
        break;
      }
      TjexRow* older = row->OlderVersion;
      // Unlinked and replaced in its slot first, so that the newest version can be freed on its
      // own.
      row->OlderVersion = nullptr;
      common_->SetRowAt(slot, older);
      common_->FreeBlock(row);
      row = older;
    }
  }
  // Counted anew, since undoing can bring deleted rows back to life.
  int deleted = 0;
  for (int slot = 0; slot < common_->SlotCount(); ++slot) {
    const TjexRow* row = common_->RowAt(slot);
    deleted += row && row->RowStatus == rowDeleted ? 1 : 0;
  }
  common_->SetDeletedCount(deleted);
  common_->TransactionLevel = level - 1;
  RefreshAllTables();
}

// EndSave runs on success and on failure, even when BeginSave itself throws, so a format must cope
// with an incomplete start.
void TjexCustomMemTable::SaveToStreamViaFormat(TStream& stream, TjexCustomStreamFormat* format) {
  if (!format) throw EMemTableError("No format specified.");
  try {
    format->BeginSave(*this, stream);
    format->Save(*this, stream);
  } catch (...) {
    format->EndSave(*this, stream);
    throw;
  }
  format->EndSave(*this, stream);
}

// Calls EndLoad on both paths as well. Rows loaded before an exception are not taken back by this
// method.
void TjexCustomMemTable::LoadFromStreamViaFormat(TStream& stream, TjexCustomStreamFormat* format) {
  if (!format) throw EMemTableError("No format specified.");
  try {
    format->BeginLoad(*this, stream);
    format->Load(*this, stream);
  } catch (...) {
    format->EndLoad(*this, stream);
    throw;
  }
  format->EndLoad(*this, stream);
}

// Searches through a suitable index and otherwise leaves the scan to the base class. When nothing
// matches, the cursor stays where it was.
bool TjexCustomMemTable::Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  std::vector<TField*> fields;
  for (const std::string& n : SplitFieldNames(keyFields)) fields.push_back(&FieldByName(n));
  std::vector<Variant> values;
  try {
    values = LocateValues(keyValues, fields.size());
  } catch (const EMemTableError&) {
    throw;
  } catch (const EDatabaseError& e) {
    throw EMemTableError(e.what());
  }
  TjexTableState saved = table_state_;
  table_state_ = TjexTableState::mtstFiltering;
  Progress(0, TjexProgressCode::mtpcSearch);
  // Resets the table state on each way out, including the exceptions.
  struct Restore {
    TjexCustomMemTable& t;
    TjexTableState s;
    ~Restore() { t.table_state_ = s; }
  } restore{*this, saved};
  TjexIndex* index = IndexForSearch(fields, options);
  if (!index) {
    bool found = TDataSet::Locate(keyFields, keyValues, options);
    Progress(100, TjexProgressCode::mtpcSearch);
    return found;
  }
  // Every row of the key's group in the index is a candidate; the first in the current order wins.
  TjexRow* best = nullptr;
  int bestPos = -1;
  {
    Guard g(common_->Mutex());
    if (index->Dirty()) RebuildIndex(*index);
    if (current_index_->Dirty()) RebuildIndex(*current_index_);
    TjexRow* key = MakeKeyRow(*index, values);
    int n = static_cast<int>(fields.size());
    try {
      for (int p = FindKeyPosition(*index, key, n); p < index->Refs().Count(); ++p) {
        TjexRow* row = index->Refs()[p];
        if (CompareKeys(*index, row, key, n) != 0) break;
        if (!RowVisible(row)) continue;
        override_row_ = row;
        bool match = true;
        // The index may be looser than the search: in a case-insensitive index "ANN" and "Ann"
        // form one group, but a case-sensitive search for "Ann" must take just the second.
        for (size_t i = 0; i < fields.size() && match; ++i) match = LocateMatches(*fields[i], values[i], options);
        override_row_ = nullptr;
        if (!match) continue;
        // Order within another index says nothing about the current one, so each match is looked
        // up there and the lowest position wins. A row absent from the current index is passed
        // over.
        int pos = index == current_index_ ? p : LocateRow(*current_index_, row);
        if (pos >= 0 && (bestPos < 0 || pos < bestPos)) {
          best = row;
          bestPos = pos;
        }
        // In the current index the first match already has the lowest position.
        if (index == current_index_) break;
      }
    } catch (...) {
      override_row_ = nullptr;
      common_->FreeBlock(key);
      throw;
    }
    common_->FreeBlock(key);
  }
  Progress(100, TjexProgressCode::mtpcSearch);
  if (!best) return false;
  cur_row_ = best;
  cur_pos_ = bestPos;
  Resynced(false);
  return true;
}

// An index serves if its leading fields are the search fields in the same order. Ones with a row
// filter are refused, as they may lack matching rows, and a case-insensitive search needs
// case-insensitive fields. The reverse is allowed because Locate tests every candidate again.
TjexIndex* TjexCustomMemTable::IndexForSearch(const std::vector<TField*>& fields, TLocateOptions options) {
  if (options & loPartialKey) return nullptr;
  auto usable = [&](TjexIndex* index) {
    if (!index || index->IsRowOrder() || index->Fields().Count() < static_cast<int>(fields.size())) return false;
    if (index->RowFilter) return false;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (index->Fields().Field(static_cast<int>(i)) != fields[i]) return false;
      uint8_t o = index->Fields().Options(static_cast<int>(i));
      if (o & mtcoPartialKey) return false;
      if ((options & loCaseInsensitive) && !(o & mtcoCaseInsensitive)) return false;
    }
    return true;
  };
  // The current index is preferred, since the scan in Locate can then stop at its first match.
  if (usable(current_index_)) return current_index_;
  for (auto& index : indexes_) {
    if (usable(index.get())) return index.get();
  }
  if (!AutoAddIndexes) return nullptr;
  std::string names;
  for (TField* f : fields) names += (names.empty() ? "" : ";") + f->FieldName();
  for (TField* f : fields) {
    if (f->Calculated() || f->IsBlob()) return nullptr;
  }
  return &AddIndex(kAutoIndexPrefix + names, names, (options & loCaseInsensitive) ? mtcoCaseInsensitive : 0);
}

// Builds a temporary row holding the key values, for comparison with stored rows. The override
// sends the field writes there and lifts the edit checks. The caller owns the result and must free
// it; surplus values are ignored.
TjexRow* TjexCustomMemTable::MakeKeyRow(const TjexIndex& index, const std::vector<Variant>& keys) {
  TjexRow* key = common_->AllocRow();
  TjexRow* saved = override_row_;
  override_row_ = key;
  try {
    for (size_t i = 0; i < keys.size() && static_cast<int>(i) < index.Fields().Count(); ++i)
      index.Fields().Field(static_cast<int>(i))->SetAsVariant(keys[i]);
  } catch (...) {
    override_row_ = saved;
    common_->FreeBlock(key);
    throw;
  }
  override_row_ = saved;
  return key;
}

// Goes to the first visible row whose leading key fields equal the given values. Fewer values than
// fields are allowed: one value on a two-field index compares the first field alone.
bool TjexCustomMemTable::FindKey(const std::vector<Variant>& keys) {
  CheckBrowseMode();
  Guard g(common_->Mutex());
  TjexIndex& index = *current_index_;
  if (index.IsRowOrder() || index.Fields().Count() == 0) throw EMemTableError("No index is active.");
  if (keys.empty() || static_cast<int>(keys.size()) > index.Fields().Count())
    throw EMemTableError("More fields than values");
  if (index.Dirty()) RebuildIndex(index);
  TjexRow* key = MakeKeyRow(index, keys);
  int n = static_cast<int>(keys.size());
  int found = -1;
  try {
    for (int p = FindKeyPosition(index, key, n); p < index.Refs().Count(); ++p) {
      if (CompareKeys(index, index.Refs()[p], key, n) != 0) break;
      // A hidden row does not end the search, as a visible one with the same key may follow.
      if (RowVisible(index.Refs()[p])) {
        found = p;
        break;
      }
    }
  } catch (...) {
    common_->FreeBlock(key);
    throw;
  }
  common_->FreeBlock(key);
  if (found < 0) return false;
  cur_pos_ = found;
  cur_row_ = index.Refs()[found];
  Resynced(false);
  return true;
}

// ---- Ranges ----

void TjexCustomMemTable::FreeRange() {
  if (range_start_) common_->FreeBlock(range_start_);
  if (range_end_) common_->FreeBlock(range_end_);
  range_start_ = range_end_ = nullptr;
  // A null range_index_ is what InRange takes to mean that no range is set.
  range_index_ = nullptr;
}

// Stores both limits as key rows of the current index, against which InRange tests each row. An
// empty list of values leaves that side open.
void TjexCustomMemTable::SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues) {
  CheckBrowseMode();
  Guard g(common_->Mutex());
  TjexIndex& index = *current_index_;
  if (index.IsRowOrder() || index.Fields().Count() == 0) throw EMemTableError("No index is active.");
  if (startValues.size() > static_cast<size_t>(index.Fields().Count()) ||
      endValues.size() > static_cast<size_t>(index.Fields().Count()))
    throw EMemTableError("More fields than values");
  FreeRange();
  auto nulls = [](const std::vector<Variant>& v) {
    std::vector<bool> r;
    for (const Variant& x : v) r.push_back(x.IsNull() || x.IsEmpty());
    return r;
  };
  // Kept in the member at once, so that FreeRange releases it if building the second key fails.
  range_start_ = MakeKeyRow(index, startValues);
  try {
    range_end_ = MakeKeyRow(index, endValues);
  } catch (...) {
    FreeRange();
    throw;
  }
  range_start_null_ = nulls(startValues);
  range_end_null_ = nulls(endValues);
  range_index_ = &index;
  First();
}

void TjexCustomMemTable::CancelRange() {
  if (!RangeActive()) return;
  {
    Guard g(common_->Mutex());
    FreeRange();
  }
  if (Active()) First();
}

// Compares field by field, and the first difference decides. With a start of (2, 5), row (2, 4)
// fails on the second field, while (3, 1) passes on the first and its second field is not looked
// at. Limits are inclusive, and an end value of 2 for the first field alone admits any second
// field.
bool TjexCustomMemTable::InRange(const TjexRow* row) const {
  if (!range_index_ || RangeSuspended) return true;
  const TjexFieldList& fields = range_index_->Fields();
  for (size_t i = 0; i < range_start_null_.size(); ++i) {
    // A null limit value can be set to place no bound on its field instead of being compared as a
    // null.
    if (range_start_null_[i] && RangeIgnoreNullKeyValues) continue;
    int r = CompareField(*fields.Field(static_cast<int>(i)), fields.Options(static_cast<int>(i)), row, range_start_);
    if (r < 0) return false;
    if (r > 0) break;
  }
  for (size_t i = 0; i < range_end_null_.size(); ++i) {
    if (range_end_null_[i] && RangeIgnoreNullKeyValues) continue;
    int r = CompareField(*fields.Field(static_cast<int>(i)), fields.Options(static_cast<int>(i)), row, range_end_);
    if (r > 0) return false;
    if (r < 0) break;
  }
  return true;
}

// ---- Master-detail ----

void TjexCustomMemTable::SetMasterSource(TDataSource* source) {
  // Covers the dataset the source has now; MatchesMaster repeats the test because a source can be
  // given another one later.
  if (source && source->DataSet() == this) throw EMemTableError("Selfreferencing master/detail relations not allowed.");
  if (!source) {
    master_link_.reset();
  } else {
    if (!master_link_) master_link_ = std::make_unique<TjexMasterLink>(*this);
    master_link_->SetDataSource(source);
  }
  if (Active() && State() == TDataSetState::dsBrowse) First();
}

TDataSource* TjexCustomMemTable::MasterSource() const { return master_link_ ? master_link_->DataSource() : nullptr; }

// Reads the detail fields through the override row that RowVisible has set, not through its
// argument, so it depends on being called from there. Fields are paired by position and surplus
// names are ignored.
bool TjexCustomMemTable::MatchesMaster(TjexRow* row) {
  (void)row;
  if (MasterDetailSuspended || !master_link_ || !master_link_->Active() || MasterFields.empty()) return true;
  TDataSet* master = master_link_->DataSet();
  if (master == this) throw EMemTableError("Selfreferencing master/detail relations not allowed.");
  std::vector<std::string> mf = SplitFieldNames(MasterFields);
  std::vector<std::string> df = SplitFieldNames(DetailFields.empty() ? MasterFields : DetailFields);
  // Without a master record no detail row is shown.
  if (master->IsEmpty()) return false;
  for (size_t i = 0; i < mf.size() && i < df.size(); ++i) {
    TField& m = master->FieldByName(mf[i]);
    TField& d = FieldByName(df[i]);
    // Null matches null alone; other values are compared as text.
    if (m.IsNull() != d.IsNull()) return false;
    if (!m.IsNull() && m.AsString() != d.AsString()) return false;
  }
  return true;
}

// Acts in browse state alone, so a change of the master does not disturb an edit in progress.
void TjexCustomMemTable::MasterChanged() {
  if (Active() && State() == TDataSetState::dsBrowse) First();
}

}  // namespace halvo

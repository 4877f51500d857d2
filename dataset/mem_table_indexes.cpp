// Index maintenance of the memory table: building, sorting, comparing and keeping indexes right
// through posts and deletes of every table that shares the row store.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dataset/mem_table.h"
#include "platform/text.h"

namespace halvo {

namespace {

// Values are copied out with memcpy because they follow a one-byte null flag in the row and need
// not be aligned. Comparing with < avoids the overflow a subtraction could cause.
template <typename T>
int Cmp(const uint8_t* a, const uint8_t* b) {
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : (y < x ? 1 : 0);
}

// CompareField finds a value through its field number, so a field without a positive one cannot be
// a key. Memo types are allowed, as they can be compared as text.
bool Indexable(const TField& field) {
  if (field.Calculated() || field.FieldNo() <= 0) return false;
  switch (field.DataType()) {
    case ftADT:
    case ftArray:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftHugeBlob:
      return false;
    default:
      return true;
  }
}

}  // namespace

// The range and both pointers refer to indexes owned by indexes_, so all of them must be let go
// together.
void TjexCustomMemTable::ClearIndexes() {
  FreeRange();
  indexes_.clear();
  current_index_ = nullptr;
  row_order_index_ = nullptr;
}

// Defines an index but does not fill it: AddIndex rebuilds it at once, SelectIndex when it is
// chosen and dirty. It joins indexes_ only after every field has been accepted, so a bad field
// leaves the list unchanged. Each index is a separate heap object, so pointers to it survive
// growth of the vector.
TjexIndex& TjexCustomMemTable::MakeIndex(const std::string& name, const std::string& fields,
                                        TjexMemTableCompareOptions options, bool rowOrder) {
  auto index = std::make_unique<TjexIndex>(name, rowOrder);
  index->SetOptions(options);
  index->SetFieldNames(fields);
  index->SetStatuses(status_filter_ ? status_filter_ : kIndexedStatuses);
  if (!rowOrder) {
    std::vector<std::string> names = SplitFieldNames(fields);
    if (names.empty()) throw EMemTableError("Missing Name or FieldNames in IndexDef!");
    for (const std::string& n : names) {
      TField& f = FieldByName(n);
      if (!Indexable(f)) throw EMemTableError("Can't index on field " + f.FieldName());
      // Only options that concern a single field are passed on; uniqueness and maintenance belong
      // to the index as a whole.
      index->Fields().Add(&f, options & (mtcoDescending | mtcoCaseInsensitive | mtcoPartialKey |
                                         mtcoIgnoreNullKey | mtcoIgnoreLocale));
    }
  }
  indexes_.push_back(std::move(index));
  return *indexes_.back();
}

void TjexCustomMemTable::BuildIndexes() {
  ClearIndexes();
  // Made first because SelectIndex falls back on it when nothing else is chosen.
  row_order_index_ = &MakeIndex(kRowOrderIndexName, "", 0, true);
  for (int i = 0; i < index_defs_.Count(); ++i) {
    const TIndexDef& d = index_defs_[i];
    if (d.Name.empty() || d.Fields.empty()) throw EMemTableError("Missing Name or FieldNames in IndexDef!");
    TjexMemTableCompareOptions o = 0;
    if (d.Options & ixDescending) o |= mtcoDescending;
    if (d.Options & ixCaseInsensitive) o |= mtcoCaseInsensitive;
    if (d.Options & ixUnique) o |= mtcoUnique;
    if (d.Options & ixNonMaintained) o |= mtcoNonMaintained;
    TjexIndex& index = MakeIndex(d.Name, d.Fields, o, false);
    // Fields named in DescFields / CaseInsFields get the option even when the index has not.
    std::vector<std::string> desc = SplitFieldNames(d.DescFields), ci = SplitFieldNames(d.CaseInsFields);
    // An index over City and Date whose DescFields names only Date thus sorts City upwards and
    // Date downwards.
    for (int k = 0; k < index.Fields().Count(); ++k) {
      uint8_t fo = index.Fields().Options(k);
      for (const auto& n : desc) if (SameText(n, index.Fields().Field(k)->FieldName())) fo |= mtcoDescending;
      for (const auto& n : ci) if (SameText(n, index.Fields().Field(k)->FieldName())) fo |= mtcoCaseInsensitive;
      index.Fields().SetOptions(k, fo);
    }
  }
  if (!sort_fields_.empty()) MakeIndex("__MT__SORT", sort_fields_, sort_options_, false);
  if (!index_field_names_.empty()) MakeIndex("__MT__FIELDS", index_field_names_, 0, false);
  SelectIndex();
}

// Index field names win over an index name, which wins over the sort fields, and the row order
// comes last. The setters rely on this and clear the settings that would outrank theirs.
void TjexCustomMemTable::SelectIndex() {
  TjexIndex* chosen = row_order_index_;
  if (!index_field_names_.empty()) {
    chosen = FindIndex("__MT__FIELDS");
  } else if (!index_name_.empty()) {
    chosen = FindIndex(index_name_);
    if (!chosen) throw EMemTableError("Index '" + index_name_ + "' not found");
  } else if (!sort_fields_.empty()) {
    chosen = FindIndex("__MT__SORT");
  }
  TjexIndex* next = chosen ? chosen : row_order_index_;
  // A range belongs to one index, so it cannot outlive a switch to another.
  if (range_index_ && range_index_ != next) FreeRange();
  current_index_ = next;
  // An index is brought up to date only when it comes into use, which lets dirty ones wait without
  // cost.
  if (current_index_->Dirty()) RebuildIndex(*current_index_);
}

TjexIndex* TjexCustomMemTable::FindIndex(const std::string& name) const {
  for (const auto& index : indexes_) {
    if (SameText(index->Name(), name)) return index.get();
  }
  return nullptr;
}

TjexIndex& TjexCustomMemTable::AddIndex(const std::string& name, const std::string& fields,
                                       TjexMemTableCompareOptions options) {
  if (!Active()) throw EMemTableError("Table must be open for this operation.");
  if (name.empty() || fields.empty()) throw EMemTableError("Missing Name or FieldNames in IndexDef!");
  Guard g(common_->Mutex());
  if (FindIndex(name)) throw EMemTableError("Index '" + name + "' already exists");
  TjexIndex& index = MakeIndex(name, fields, options, false);
  try {
    RebuildIndex(index);
  } catch (...) {
    // MakeIndex put the new index last, so this removes exactly that one, for example after a
    // duplicate key in a unique index.
    indexes_.pop_back();
    throw;
  }
  return index;
}

void TjexCustomMemTable::DeleteIndex(const std::string& name) {
  Guard g(common_->Mutex());
  TjexIndex* index = FindIndex(name);
  // An unknown name is ignored quietly, and the row order index cannot be deleted because other
  // methods count on it.
  if (!index || index == row_order_index_) return;
  // Both pointers must leave the index before erase destroys it.
  if (index == current_index_) current_index_ = row_order_index_;
  if (index == range_index_) FreeRange();
  indexes_.erase(std::find_if(indexes_.begin(), indexes_.end(), [&](auto& p) { return p.get() == index; }));
  SyncCursor();
}

void TjexCustomMemTable::SetIndexFieldNames(const std::string& names) {
  if (names == index_field_names_) return;
  std::string old = index_field_names_;
  index_field_names_ = names;
  if (!names.empty()) index_name_.clear();
  if (!Active()) return;
  CheckBrowseMode();
  Guard g(common_->Mutex());
  TjexIndex* prior = FindIndex("__MT__FIELDS");
  // The old index is detached from the cursor and the range before it is destroyed. SelectIndex
  // then sets the current index anew.
  if (prior) {
    if (current_index_ == prior) current_index_ = row_order_index_;
    if (range_index_ == prior) FreeRange();
    indexes_.erase(std::find_if(indexes_.begin(), indexes_.end(), [&](auto& p) { return p.get() == prior; }));
  }
  try {
    if (!names.empty()) MakeIndex("__MT__FIELDS", names, 0, false);
    SelectIndex();
  } catch (...) {
    // A field that cannot be indexed must not leave its name behind, or every later SelectIndex
    // would look for an index that was not made.
    index_field_names_.clear();
    SelectIndex();
    throw;
  }
  SyncCursor();
  Resynced(false);
}

void TjexCustomMemTable::SetIndexName(const std::string& name) {
  if (name == index_name_ && index_field_names_.empty()) return;
  // Checked before anything is assigned, so an unknown name leaves the present choice alone. A
  // closed table takes the name unchecked, and SelectIndex tests it later.
  if (Active() && !name.empty() && !FindIndex(name)) throw EMemTableError("Index '" + name + "' not found");
  index_name_ = name;
  index_field_names_.clear();
  if (!Active()) return;
  CheckBrowseMode();
  Guard g(common_->Mutex());
  SelectIndex();
  SyncCursor();
  Resynced(false);
}

// The other two choices are cleared because they would outrank the sort. Unlike SetIndexName, this
// moves to the first row and does not try to stay on the current one.
void TjexCustomMemTable::SortOn(const std::string& fields, TjexMemTableCompareOptions options) {
  sort_fields_ = fields;
  sort_options_ = options;
  index_field_names_.clear();
  index_name_.clear();
  if (!Active()) return;
  CheckBrowseMode();
  Guard g(common_->Mutex());
  TjexIndex* prior = FindIndex("__MT__SORT");
  if (prior) {
    if (current_index_ == prior) current_index_ = row_order_index_;
    if (range_index_ == prior) FreeRange();
    indexes_.erase(std::find_if(indexes_.begin(), indexes_.end(), [&](auto& p) { return p.get() == prior; }));
  }
  if (!fields.empty()) MakeIndex("__MT__SORT", fields, options, false);
  SelectIndex();
  First();
}

// Posts and deletes made while indexes were off only marked them dirty, so turning them on
// rebuilds them all.
void TjexCustomMemTable::SetEnableIndexes(bool on) {
  if (on == enable_indexes_) return;
  enable_indexes_ = on;
  if (on && Active()) UpdateIndexes();
}

void TjexCustomMemTable::UpdateIndexes() {
  Guard g(common_->Mutex());
  for (auto& index : indexes_) RebuildIndex(*index);
  SyncCursor();
}

// A row must pass the status mask, then the index's own filter, then the event. The cheapest test
// comes first.
bool TjexCustomMemTable::IndexAccepts(TjexIndex& index, const TjexRow& row) {
  if (!(index.Statuses() & kRowStatusBit(row.RowStatus))) return false;
  if (index.RowFilter && !index.RowFilter(row)) return false;
  if (OnFilterIndex) {
    // The handler reads field values from the row under test through override_row_. The former
    // value is put back even after an exception, as a copy may be using it.
    TjexRow* saved = override_row_;
    override_row_ = const_cast<TjexRow*>(&row);
    bool accept = true;
    try {
      OnFilterIndex(*this, index, accept);
    } catch (...) {
      override_row_ = saved;
      throw;
    }
    override_row_ = saved;
    if (!accept) return false;
  }
  return true;
}

// The row list is replaced only after sorting has succeeded. If a duplicate key throws, the old
// list stays and so does the dirty flag.
void TjexCustomMemTable::RebuildIndex(TjexIndex& index) {
  Guard g(common_->Mutex());
  std::vector<TjexRow*> rows;
  bool filtered = index.RowFilter || OnFilterIndex;
  // With a filter the number of accepted rows is unknown, so 100 is just a starting size and the
  // vector grows as needed.
  rows.reserve(filtered ? 100 : common_->StoredCount());
  for (int slot = 0; slot < common_->SlotCount(); ++slot) {
    TjexRow* row = common_->RowAt(slot);
    if (row && IndexAccepts(index, *row)) rows.push_back(row);
  }
  SortIndex(index, rows);
  index.Refs().Assign(rows);
  index.SetDirty(false);
}

void TjexCustomMemTable::SortIndex(TjexIndex& index, std::vector<TjexRow*>& rows) {
  TjexTableState saved = table_state_;
  table_state_ = TjexTableState::mtstSorting;
  Progress(0, TjexProgressCode::mtpcSort);
  try {
    // Different stored rows do not compare equal, since CompareRows falls back on the slot, so the
    // result is fixed although std::sort is not stable.
    std::sort(rows.begin(), rows.end(),
              [&](const TjexRow* a, const TjexRow* b) { return CompareRows(index, a, b) < 0; });
    if (index.Unique()) {
      // Equal keys are neighbours after sorting, so comparing each row with the one before it
      // finds every duplicate. Keys alone are compared here, because the slot would hide the
      // match.
      for (size_t i = 1; i < rows.size(); ++i) {
        if (CompareKeys(index, rows[i - 1], rows[i], index.Fields().Count()) == 0)
          throw EMemTableDupKey("Duplicate index value. Operation aborted.");
      }
    }
  } catch (...) {
    table_state_ = saved;
    throw;
  }
  Progress(100, TjexProgressCode::mtpcSort);
  table_state_ = saved;
}

// Compares one field of two rows. Both rows must use the shared layout, in which the byte at the
// slot's offset is zero for null and the value starts one byte later. The built-in comparison
// returns -1, 0 or 1 with descending order already applied.
int TjexCustomMemTable::CompareField(const TField& field, uint8_t options, const TjexRow* a, const TjexRow* b) const {
  const TjexFieldSlot& slot = common_->Layout().Slot(field.FieldNo());
  bool aNull = a->DataArea[slot.Offset] == 0, bNull = b->DataArea[slot.Offset] == 0;
  bool desc = (options & mtcoDescending) != 0;
  std::string sa, sb;
  const uint8_t* pa = a->DataArea + slot.Offset + 1;
  const uint8_t* pb = b->DataArea + slot.Offset + 1;
  if (slot.OutOfLine()) {
    if (!aNull) {
      ReadOutOfLine(a, slot, field.FieldNo(), sa);
      // The fixed-width cases below read up to the full value size, so a shorter value is padded
      // with zeros to keep those reads within the string.
      sa.resize(std::max<size_t>(sa.size(), slot.ValueSize), '\0');
      pa = reinterpret_cast<const uint8_t*>(sa.data());
    }
    if (!bNull) {
      ReadOutOfLine(b, slot, field.FieldNo(), sb);
      sb.resize(std::max<size_t>(sb.size(), slot.ValueSize), '\0');
      pb = reinterpret_cast<const uint8_t*>(sb.data());
    }
  }
  // A handler replaces the whole comparison, nulls included, for which it gets null pointers. Its
  // result is returned as it is, so it has to apply the descending option itself.
  if (OnCompareFields) {
    bool full = true;
    int result = 0;
    OnCompareFields(const_cast<TjexCustomMemTable&>(*this), field, aNull ? nullptr : pa, bNull ? nullptr : pb,
                    slot.Type, options, full, result);
    return result;
  }
  int r;
  if (aNull || bNull) {
    // Null sorts before every value, or after it when descending. Two nulls are equal, so a unique
    // index accepts only one of them.
    r = aNull == bNull ? 0 : (aNull ? -1 : 1);
    return desc ? -r : r;
  }
  bool ci = (options & mtcoCaseInsensitive) != 0, partial = (options & mtcoPartialKey) != 0;
  bool noLocale = (options & mtcoIgnoreLocale) != 0;
  switch (slot.Type) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
      // Text that fills the whole slot has no terminating zero, so the length is bounded by the
      // value size.
      std::string_view x(reinterpret_cast<const char*>(pa), strnlen(reinterpret_cast<const char*>(pa), slot.ValueSize));
      std::string_view y(reinterpret_cast<const char*>(pb), strnlen(reinterpret_cast<const char*>(pb), slot.ValueSize));
      // A partial key compares only the common length, so "Ber" matches "Berlin", and an empty
      // value matches every other.
      if (partial) {
        size_t n = std::min(x.size(), y.size());
        x = x.substr(0, n);
        y = y.substr(0, n);
      }
      r = text_.Compare(x, y, ci, noLocale);
      break;
    }
    case ftWideString: {
      // The value is a four-byte length in bytes followed by UTF-16 text. The length is capped to
      // the field size: with size 10, a stored length of 30 is cut to 20 bytes, or 10 units.
      auto text = [&](const uint8_t* p) {
        uint32_t len;
        std::memcpy(&len, p, 4);
        len = std::min<uint32_t>(len, static_cast<uint32_t>(slot.Size) * 2);
        std::u16string w(len / 2, u'\0');
        std::memcpy(w.data(), p + 4, w.size() * 2);
        return w;
      };
      std::u16string x = text(pa), y = text(pb);
      if (partial) {
        size_t n = std::min(x.size(), y.size());
        x.resize(n);
        y.resize(n);
      }
      r = text_.Compare(x, y, ci, noLocale);
      break;
    }
    case ftMemo:
    case ftFmtMemo:
    case ftHugeClob: {
      // Memo values have no fixed buffer: compare the stored bytes as text.
      std::string x, y;
      ReadOutOfLine(a, slot, field.FieldNo(), x);
      ReadOutOfLine(b, slot, field.FieldNo(), y);
      if (partial) {
        size_t n = std::min(x.size(), y.size());
        x.resize(n);
        y.resize(n);
      }
      r = text_.Compare(x, y, ci, noLocale);
      break;
    }
    case ftSmallint:
    case ftBoolean: r = Cmp<int16_t>(pa, pb); break;
    case ftWord: r = Cmp<uint16_t>(pa, pb); break;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: r = Cmp<int32_t>(pa, pb); break;
    case ftLargeint:
    case ftCurrency: r = Cmp<int64_t>(pa, pb); break;
    case ftFloat:
    case ftDateTime: r = Cmp<double>(pa, pb); break;
    case ftBCD:
    case ftFMTBcd: {
      TBcd x, y;
      std::memcpy(&x, pa, sizeof x);
      std::memcpy(&y, pb, sizeof y);
      r = BcdCompare(x, y);
      break;
    }
    case ftTimeStamp: {
      TSQLTimeStamp x, y;
      std::memcpy(&x, pa, sizeof x);
      std::memcpy(&y, pb, sizeof y);
      r = SQLTimeStampCompare(x, y);
      break;
    }
    case ftBytes: r = std::memcmp(pa, pb, slot.Size); break;
    // A two-byte length comes before the data. The common part decides first and then the shorter
    // value goes first, so 1,2 sorts before 1,2,0.
    case ftVarBytes: {
      uint16_t la, lb;
      std::memcpy(&la, pa, 2);
      std::memcpy(&lb, pb, 2);
      la = std::min<uint16_t>(la, static_cast<uint16_t>(slot.Size));
      lb = std::min<uint16_t>(lb, static_cast<uint16_t>(slot.Size));
      int c = std::memcmp(pa + 2, pb + 2, std::min(la, lb));
      r = c != 0 ? c : (la == lb ? 0 : (la < lb ? -1 : 1));
      break;
    }
    // Other types count as equal, which leaves their order to the next field or to the slot.
    default: r = 0;
  }
  // The comparisons above may return any magnitude, so only the sign is kept.
  r = r < 0 ? -1 : (r > 0 ? 1 : 0);
  return desc ? -r : r;
}

// A fieldCount below the number of key fields compares just the leading ones, which lets a search
// use the first part of a key. Zero means equal as far as compared, not the same row.
int TjexCustomMemTable::CompareKeys(const TjexIndex& index, const TjexRow* a, const TjexRow* b, int fieldCount) const {
  for (int i = 0; i < fieldCount && i < index.Fields().Count(); ++i) {
    int r = CompareField(*index.Fields().Field(i), index.Fields().Options(i), a, b);
    if (r != 0) return r;
  }
  return 0;
}

int TjexCustomMemTable::CompareRows(const TjexIndex& index, const TjexRow* a, const TjexRow* b) const {
  if (index.IsRowOrder()) {
    if (a->RowOrder != b->RowOrder) return a->RowOrder < b->RowOrder ? -1 : 1;
    return a->RowSlot == b->RowSlot ? 0 : (a->RowSlot < b->RowSlot ? -1 : 1);
  }
  int r = CompareKeys(index, a, b, index.Fields().Count());
  if (r != 0) return r;
  // Equal keys: stored rows by slot, a row copy with a cursor position after stored rows.
  bool aCopy = a->CursorPos >= 0, bCopy = b->CursorPos >= 0;
  if (aCopy && bCopy) r = 0;
  else if (aCopy) r = 1;
  else if (bCopy) r = -1;
  else r = a->RowSlot == b->RowSlot ? 0 : (a->RowSlot < b->RowSlot ? -1 : 1);
  // The tie-break turns round with the first field: equal keys in slots 3 and 7 come as 3, 7 when
  // ascending and as 7, 3 when descending.
  bool desc = index.Fields().Count() > 0 && (index.Fields().Options(0) & mtcoDescending);
  return desc ? -r : r;
}

// Binary search for the first position whose row does not sort before the given one, which is also
// where that row belongs. The index must be sorted and not dirty.
int TjexCustomMemTable::FindPosition(const TjexIndex& index, const TjexRow* row) const {
  int lo = 0, hi = index.Refs().Count();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (CompareRows(index, index.Refs()[mid], row) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Like FindPosition but without the slot tie-break, so it lands on the first of several equal
// keys. With keys 10, 20, 20, 30, a search for 20 gives 1, one for 25 gives 3 and one for 40 gives
// 4, the count.
int TjexCustomMemTable::FindKeyPosition(const TjexIndex& index, const TjexRow* key, int fieldCount) const {
  int lo = 0, hi = index.Refs().Count();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (CompareKeys(index, index.Refs()[mid], key, fieldCount) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Returns -1 for a null row, a dirty index or a row that is not listed. The search goes by the
// row's present key values, so a row must be located before its key fields or row order change, or
// it may no longer be found.
int TjexCustomMemTable::LocateRow(const TjexIndex& index, const TjexRow* row) const {
  if (!row || index.Dirty()) return -1;
  int n = index.Refs().Count();
  // Appends leave the row last: no search needed.
  if (n > 0 && index.Refs()[n - 1] == row) return n - 1;
  int pos = FindPosition(index, row);
  if (pos < index.Refs().Count() && index.Refs()[pos] == row) return pos;
  return -1;
}

void TjexCustomMemTable::IndexInsertRow(TjexIndex& index, TjexRow* row) {
  // A dirty index will be rebuilt from the store anyway, so placing single rows in it would be
  // wasted work.
  if (index.Dirty()) return;
  if (!index.Maintained() || (!enable_indexes_ && !index.IsRowOrder())) {
    index.SetDirty(true);
    return;
  }
  if (!IndexAccepts(index, *row)) return;
  int n = index.Refs().Count();
  // A row that sorts after the last one is simply added, which spares a search when rows arrive in
  // key order.
  if (n == 0 || CompareRows(index, index.Refs()[n - 1], row) < 0) return index.Refs().Add(row);
  index.Refs().Insert(FindPosition(index, row), row);
}

void TjexCustomMemTable::IndexRemoveRow(TjexIndex& index, TjexRow* row) {
  if (index.Dirty()) return;
  if (!index.Maintained() || (!enable_indexes_ && !index.IsRowOrder())) {
    index.SetDirty(true);
    return;
  }
  // A row the index never accepted is not found, and nothing needs removing then.
  int pos = LocateRow(index, row);
  if (pos >= 0) index.Refs().Delete(pos);
}

// Starts at the first equal key and walks through the run of equal ones. The row being edited is
// passed as self, so keeping its own key is no conflict.
void TjexCustomMemTable::CheckUnique(const TjexIndex& index, const TjexRow* candidate, const TjexRow* self) {
  if (index.Dirty()) RebuildIndex(const_cast<TjexIndex&>(index));
  int n = index.Fields().Count();
  for (int p = FindKeyPosition(index, candidate, n); p < index.Refs().Count(); ++p) {
    const TjexRow* other = index.Refs()[p];
    if (CompareKeys(index, other, candidate, n) != 0) break;
    if (other != self) throw EMemTableDupKey("Duplicate index value. Operation aborted.");
  }
}

// Every open table on the same store has its own indexes, so all of them must drop the row. Call
// this while the row still has its old key values, and AllTablesInsert once the new ones are in
// place.
void TjexCustomMemTable::AllTablesRemove(TjexRow* row) {
  for (TjexCustomMemTable* t : common_->Tables()) {
    if (!t->Active()) continue;
    for (auto& index : t->indexes_) t->IndexRemoveRow(*index, row);
  }
}

void TjexCustomMemTable::AllTablesInsert(TjexRow* row) {
  for (TjexCustomMemTable* t : common_->Tables()) {
    if (!t->Active()) continue;
    for (auto& index : t->indexes_) t->IndexInsertRow(*index, row);
    t->calc_row_ = nullptr;
  }
}

// Gives an inserted row a key halfway between the current row and the one before it: between 100
// and 200 it gets 150. Ahead of the first row the lower bound is taken two steps down, so the new
// key lies one step below that row.
void TjexCustomMemTable::AssignRowOrder(TjexRow* row, bool append) {
  TjexRow* before = append ? nullptr : cur_row_;
  if (!before) return;  // StoreRow gives it the next key: the end of the row order.
  TjexIndex& order = *row_order_index_;
  if (order.Dirty()) RebuildIndex(order);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int pos = LocateRow(order, before);
    if (pos < 0) return;
    int64_t high = before->RowOrder;
    int64_t low = pos > 0 ? order.Refs()[pos - 1]->RowOrder : high - 2 * TjexCommon::kOrderStep;
    // Neighbours such as 100 and 101 leave no whole number between them. All rows are then spread
    // out again and the second attempt works with the new gap.
    if (high - low >= 2) {
      row->RowOrder = low + (high - low) / 2;
      return;
    }
    RenumberRowOrder();
  }
}

// Spaces all rows one step apart without changing their sequence: keys 1, 2 and 3 become one, two
// and three steps.
void TjexCustomMemTable::RenumberRowOrder() {
  std::vector<TjexRow*> rows;
  for (int slot = 0; slot < common_->SlotCount(); ++slot) {
    if (TjexRow* r = common_->RowAt(slot)) rows.push_back(r);
  }
  std::sort(rows.begin(), rows.end(), [](const TjexRow* a, const TjexRow* b) {
    return a->RowOrder != b->RowOrder ? a->RowOrder < b->RowOrder : a->RowSlot < b->RowSlot;
  });
  int64_t key = 0;
  for (TjexRow* r : rows) {
    key += TjexCommon::kOrderStep;
    // Older versions of a row get the same key, so every version keeps one place in the order.
    for (TjexRow* v = r; v; v = v->OlderVersion) v->RowOrder = key;
  }
  common_->NextOrder = key;
  // The stored keys have changed for all tables on this store. Only this table's index is rebuilt
  // now, because AssignRowOrder searches it again straight away.
  for (TjexCustomMemTable* t : common_->Tables()) {
    if (t->row_order_index_) t->row_order_index_->SetDirty(true);
  }
  RebuildIndex(*row_order_index_);
}

}  // namespace halvo

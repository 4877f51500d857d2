/*
 * Saves a memory table to a binary stream and loads it back. The stream holds a signature, a
 * format number, a list of column definitions, a list of index definitions, a list of column names
 * and then the rows, each with one or more versions. Begin, the main step and End run in that
 * order and share the reader or writer, the optional compression buffer and the remembered table
 * settings that End puts back. Loading first stages rows outside the table's contents and appends
 * them only once reading has succeeded. The write and read methods mirror each other field by
 * field, so a change to one needs the same change in the other.
 */
#include "dataset/binary_stream_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/text.h"

namespace halvo {

// One column definition as read from the stream. Without LongForm only Name and, in newer formats,
// Origin and Flags were read; the rest are defaults and must not be applied to a field.
struct TTolvaCustomBinaryStreamFormat::ColumnEntry {
  std::string Name;
  bool LongForm = false;
  TFieldType Type = ftUnknown;
  int Size = 0;
  std::string DisplayLabel, EditMask, DefaultExpression, Origin;
  int DisplayWidth = 0;
  bool Required = false, ReadOnly = false;
  TFieldKind Kind = TFieldKind::fkData;
  bool HasFlags = false;
  TProviderFlags Flags = 0;
};

struct TTolvaCustomBinaryStreamFormat::IndexEntry {
  std::string Name, Fields;
  TIndexOptions Options = 0;
};

// How one column of the row data is handled. Bindings stand in the order of the stream's column
// names, because the values carry no names of their own.
struct TTolvaCustomBinaryStreamFormat::Binding {
  TField* Field = nullptr;    // null: the column's values are skipped
  TFieldType Type = ftUnknown;  // what the stream carries, when known
};

// Rows that were read but are not in the table yet; until they are appended, the loading code has
// to free them on failure. INT64_MIN means no auto-increment value was seen, and Limited that the
// load limit cut the rows short.
struct TTolvaCustomBinaryStreamFormat::Staged {
  std::vector<TjexRow*> Rows;
  int64_t AutoIncHighest = INT64_MIN;
  bool Limited = false;
};

namespace {

constexpr TjexRowStatusSet kChangedStatuses =
    kRowStatusBit(rowModified) | kRowStatusBit(rowInserted) | kRowStatusBit(rowDeleted);
// Field sizes a stream may ask for when it rebuilds the columns: the 16-bit length of VarBytes.
constexpr int kMaxFieldSize = 65535;

// These blob types travel as a 64-bit byte count and raw bytes, other blob types as a string.
// WriteValue, ReadValue and SkipValue must agree on this set.
bool IsCountedBlob(TFieldType t) { return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo; }

bool SupportedType(TFieldType t) {
  switch (t) {
    case ftUnknown:
    case ftCursor:
    case ftReference:
    case ftDataSet:
    case ftVariant:
    case ftInterface:
    case ftDispatch: return false;
    default: return true;
  }
}

// The kind a loaded definition gives a field: a change that would move the field between stored and
// calculated columns of an open table is not made, since the row layout is fixed while it is open.
TFieldKind KindAfterLoad(const TField& field, TFieldKind streamKind) {
  TFieldKind now = field.FieldKind();
  bool calcNow = now == TFieldKind::fkCalculated || now == TFieldKind::fkLookup;
  bool calcThen = streamKind == TFieldKind::fkCalculated || streamKind == TFieldKind::fkLookup;
  // An aggregate on either side leaves the field as it is. Otherwise a stream kind of fkLookup is
  // taken by a field that is now fkCalculated, but a field that is now fkData stays fkData.
  if (now == TFieldKind::fkAggregate || streamKind == TFieldKind::fkAggregate) return now;
  return calcNow == calcThen ? streamKind : now;
}

// Runs every step even when one fails; the first failure is raised at the end.
class Restorer {
 public:
  template <class F>
  void operator()(F&& step) {
    try {
      step();
    } catch (...) {
      // Later failures are dropped, so a follow-on error can't hide the first cause.
      if (!error_) error_ = std::current_exception();
    }
  }
  // Has to be called after the last step; without it a caught failure would be lost.
  void Finish() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
};

}  // namespace

TTolvaCustomBinaryStreamFormat::TTolvaCustomBinaryStreamFormat(TComponent* owner) : TTolvaCustomStreamFormat(owner) {}
TTolvaCustomBinaryStreamFormat::~TTolvaCustomBinaryStreamFormat() = default;

// ---- Saving ----

void TTolvaCustomBinaryStreamFormat::BeginSave(TjexCustomMemTable& table, TStream& stream) {
  table.DisableControls();
  table.Lock();
  // Set right after Lock, so that EndSave, which also runs when the rest of this method fails,
  // knows there is a lock to release.
  save_locked_ = true;
  try {
    table.SetTableState(TjexTableState::mtstSaving);
    table.Progress(0, TjexProgressCode::mtpcSave);
    saved_filtered_ = table.Filtered() && (sfFiltered & sfSaveFiltered);
    if (saved_filtered_) table.SetFiltered(false);
    // Stays null when master/detail is to be kept or there is no master, and EndSave then has
    // nothing to restore.
    saved_master_ = (sfIgnoreMasterDetail & sfSaveIgnoreMasterDetail) ? table.MasterSource() : nullptr;
    if (saved_master_) table.SetMasterSource(nullptr);
    // Appending keeps what the stream already holds; otherwise the old contents are cut off before
    // writing.
    if (SaveOption(soAppend)) {
      stream.Seek(0, TSeekOrigin::soEnd);
    } else {
      stream.SetSize(0);
      stream.SetPosition(0);
    }
    TStream* target = &stream;
    // With a compression handler everything is first written to memory, and Save hands the
    // finished buffer to the handler.
    if (OnCompressStream) {
      save_buffer_ = std::make_unique<TMemoryStream>();
      target = save_buffer_.get();
    }
    save_columns_ = ChooseSaveColumns(table);
    saved_status_filter_ = table.StatusFilter();
    table.SetStatusFilter(SaveOption(soChangedOnly) ? kChangedStatuses : 0);
    writer_ = std::make_unique<TTolvaBinaryWriter>(*target, 16384);
    writer_->WriteSignature();
    writer_->WriteInteger(kFormatNumber);
  } catch (...) {
    EndSave(table, stream);
    throw;
  }
}

void TTolvaCustomBinaryStreamFormat::Save(TjexCustomMemTable& table, TStream& stream) {
  SaveDefinitions(table);
  SaveRows(table);
  // The writer has to pass on what it still holds before the handler reads the buffer, or the
  // compressed data would lack its end.
  writer_->Flush();
  if (OnCompressStream) {
    save_buffer_->SetPosition(0);
    OnCompressStream(*save_buffer_, stream);
  }
}

void TTolvaCustomBinaryStreamFormat::EndSave(TjexCustomMemTable& table, TStream&) {
  Restorer r;
  // The writer goes first because it was built on the buffer that is released next.
  writer_.reset();
  save_buffer_.reset();
  save_columns_.clear();
  table.SetOverrideRow(nullptr);
  // Restoring can throw, for instance when the filter is switched on again. Running these steps
  // through the Restorer makes sure the unlock and EnableControls below are still reached.
  r([&] { table.SetStatusFilter(saved_status_filter_); });
  if (saved_master_) r([&] { table.SetMasterSource(saved_master_); });
  saved_master_ = nullptr;
  if (saved_filtered_) r([&] { table.SetFiltered(true); });
  saved_filtered_ = false;
  r([&] { table.Progress(100, TjexProgressCode::mtpcSave); });
  table.SetTableState(TjexTableState::mtstBrowse);
  if (save_locked_) table.Unlock();
  save_locked_ = false;
  table.EnableControls();
  r.Finish();
}

void TTolvaCustomBinaryStreamFormat::SaveDefinitions(TjexCustomMemTable& table) {
  // Both lists are opened and closed even when their option is off, so the loader finds an empty
  // list in the expected place.
  writer_->WriteListBegin();
  if (SaveOption(soColumnDefs)) {
    for (TField* f : save_columns_) WriteColumnDefinition(*f);
  }
  writer_->WriteListEnd();
  writer_->WriteListBegin();
  if (SaveOption(soIndexDefs)) {
    const TIndexDefs& defs = table.IndexDefs();
    for (int i = 0; i < defs.Count(); ++i) {
      const TIndexDef& d = defs[i];
      writer_->WriteString(d.Name);
      writer_->WriteString(d.Fields);
      // Fills the display name slot, which the loader reads and drops.
      writer_->WriteString(d.Name);
      writer_->WriteBoolean((d.Options & ixDescending) != 0);
      writer_->WriteBoolean((d.Options & ixCaseInsensitive) != 0);
      writer_->WriteBoolean((d.Options & ixNonMaintained) != 0);
      writer_->WriteBoolean((d.Options & ixUnique) != 0);
    }
  }
  writer_->WriteListEnd();
}

void TTolvaCustomBinaryStreamFormat::WriteColumnDefinition(const TField& f) {
  TTolvaBinaryWriter& w = *writer_;
  w.WriteString(f.FieldName());
  // Nothing in the entry tells which form was written, so the stream must be loaded with the same
  // soShortDefs setting it was saved with.
  if (!SaveOption(soShortDefs)) {
    w.WriteString(FieldTypeName(f.DataType()));
    w.WriteInteger(f.Size());
    w.WriteString(f.DisplayLabel());
    w.WriteString(f.EditMask());
    w.WriteInteger(f.DisplayWidth());
    w.WriteBoolean(f.Required());
    w.WriteBoolean(f.ReadOnly());
    // Without soColumnKind each column is recorded as a data column, whatever it is in this table.
    w.WriteString(SaveOption(soColumnKind) ? FieldKindName(f.FieldKind()) : FieldKindName(TFieldKind::fkData));
    w.WriteString(f.DefaultExpression());
  }
  w.WriteString(f.Origin());
  w.WriteBoolean((f.ProviderFlags() & pfInKey) != 0);
  w.WriteBoolean((f.ProviderFlags() & pfInUpdate) != 0);
  w.WriteBoolean((f.ProviderFlags() & pfInWhere) != 0);
  w.WriteBoolean((f.ProviderFlags() & pfHidden) != 0);
}

void TTolvaCustomBinaryStreamFormat::SaveRows(TjexCustomMemTable& table) {
  TTolvaBinaryWriter& w = *writer_;
  w.WriteListBegin();
  for (TField* f : save_columns_) w.WriteString(f->FieldName());
  w.WriteListEnd();
  table.SaveCount = 0;
  table.SavedCompletely = true;
  // Calculated fields are worked out per row only if at least one saved column needs them.
  bool calculated = std::any_of(save_columns_.begin(), save_columns_.end(), [](TField* f) { return f->Calculated(); });
  TjexCommon& store = table.Common();
  int slots = store.SlotCount();
  int visited = 0;
  w.WriteListBegin();
  // Rows go out in slot order, not in the order of an index; empty slots are passed over.
  for (int slot = 0; slot < slots; ++slot) {
    TjexRow* row = store.RowAt(slot);
    if (!row) continue;
    // Tested only when a further occupied slot turns up. With a limit of 10, a table of exactly 10
    // saved rows still counts as completely saved, while an 11th occupied slot clears the flag,
    // even if that row would have been filtered out.
    if (table.SaveLimit > 0 && table.SaveCount >= table.SaveLimit) {
      table.SavedCompletely = false;
      break;
    }
    // The product is 64-bit because slot * 100 would overflow an int from about 21.5 million slots
    // on. Slot 500 of 2000 reports 25.
    if (++visited % 100 == 0) table.Progress(static_cast<int>(int64_t{slot} * 100 / slots), TjexProgressCode::mtpcSave);
    // Directs field access to this row; it has to come before the calculation, the visibility test
    // and the handler, which all look at the current row.
    table.SetOverrideRow(row);
    if (calculated) table.CalcFieldsOfActiveRow();
    if (!table.RowVisible(row)) continue;
    bool accept = true;
    if (table.OnSaveRecord) table.OnSaveRecord(table, accept);
    if (!accept) continue;
    int status = row->RowStatus;
    if (!SaveOption(soRows) && status == rowUnchanged) continue;
    // Reduces the history to its net effect. A row that was inserted and then modified is written
    // as inserted, and one that was inserted and then deleted is left out. With soRawDeltas the
    // statuses go out as they are.
    if (!SaveOption(soRawDeltas)) {
      TjexRowStatus oldest = row->Oldest()->RowStatus;
      if (status == rowModified && oldest == rowInserted) status = rowInserted;
      if (status == rowDeleted && oldest == rowInserted) continue;
    }
    w.WriteInteger(row->RowSlot);
    w.WriteListBegin();
    WriteVersion(table, row, status);
    // Versions run from newest to oldest, and each is written with the row's final status. A row
    // that counts as inserted has no earlier state to report, so its older versions are left out.
    if (SaveOption(soOlderVersions) && status != rowInserted) {
      for (TjexRow* v = row->OlderVersion; v; v = v->OlderVersion) WriteVersion(table, v, status);
    }
    w.WriteListEnd();
    ++table.SaveCount;
  }
  w.WriteListEnd();
  table.SetOverrideRow(nullptr);
}

// Writes the status and then each column as a reserved flag, a null flag and, unless null, the
// value. It leaves the override row on this version; SaveRows sets it again for the next row and
// clears it at the end.
void TTolvaCustomBinaryStreamFormat::WriteVersion(TjexCustomMemTable& table, TjexRow* version, int status) {
  table.SetOverrideRow(version);
  writer_->WriteInteger(status);
  for (TField* f : save_columns_) {
    writer_->WriteBoolean(false);
    WriteValue(table, *f);
  }
}

void TTolvaCustomBinaryStreamFormat::WriteValue(TjexCustomMemTable& table, const TField& f) {
  TTolvaBinaryWriter& w = *writer_;
  TFieldType type = f.DataType();
  if (IsBlobFieldType(type)) {
    std::string bytes;
    bool present = table.GetBlobData(f, bytes);
    w.WriteBoolean(!present);
    if (!present) return;
    if (IsCountedBlob(type)) {
      w.WriteInt64(static_cast<int64_t>(bytes.size()));
      w.WriteRaw(bytes.data(), bytes.size());
    } else {
      w.WriteString(bytes);
    }
    return;
  }
  // Values of up to 64 bytes use the stack; a string field of 200 characters, for example, goes to
  // the vector instead.
  alignas(8) uint8_t fixed[64];
  std::vector<uint8_t> large;
  int size = f.DataSize();
  uint8_t* buf = fixed;
  if (size > static_cast<int>(sizeof fixed)) {
    large.resize(static_cast<size_t>(size));
    buf = large.data();
  }
  // A field without a data size is written as null.
  bool present = size > 0 && table.GetFieldData(f, buf);
  w.WriteBoolean(!present);
  if (!present) return;
  // The argument only names the type to read; memcpy takes exactly that many bytes from the
  // untyped buffer without breaking aliasing rules.
  auto load = [&](auto v) {
    std::memcpy(&v, buf, sizeof v);
    return v;
  };
  switch (type) {
    case ftSmallint: w.WriteInteger(load(int16_t{})); break;
    case ftWord: w.WriteInteger(load(uint16_t{})); break;
    case ftInteger:
    case ftAutoInc: w.WriteInteger(load(int32_t{})); break;
    case ftBoolean: w.WriteBoolean(load(int16_t{}) != 0); break;
    case ftFloat:
    case ftDateTime: w.WriteDouble(load(double{})); break;
    // The 80-bit format has a 64-bit significand and so holds any int64 exactly, while a double
    // would start rounding above 2^53.
    case ftLargeint: w.WriteFloat(TExtended80::FromInt64(load(int64_t{}))); break;
    case ftCurrency: w.WriteFloat(TExtended80::FromCurrency(load(int64_t{}))); break;
    case ftBCD: {
      TBcd b = load(TBcd{});
      try {
        w.WriteFloat(TExtended80::FromCurrency(BcdToCurrency(b)));
      } catch (const EDatabaseError&) {
        w.WriteDouble(BcdToDouble(b));  // beyond the currency range
      }
      break;
    }
    case ftDate:
    case ftTime: w.WriteDouble(f.AsDateTime()); break;
    case ftString:
    case ftFixedChar:
      // strnlen stops at the field size, so a buffer without a terminator is not read past its
      // end.
      w.WriteString(std::string_view(reinterpret_cast<const char*>(buf), strnlen(reinterpret_cast<const char*>(buf), size)));
      break;
    case ftWideString: w.WriteWideString(f.AsWideString()); break;
    // Written as raw memory. The loader expects this layout from format 25100 on and a floating
    // point number before that.
    case ftFMTBcd: w.WriteRaw(buf, sizeof(TBcd)); break;
    default: w.WriteString(f.AsString()); break;
  }
}

// ---- Loading ----

void TTolvaCustomBinaryStreamFormat::BeginLoad(TjexCustomMemTable& table, TStream& stream) {
  table.DisableControls();
  table.Lock();
  load_locked_ = true;
  try {
    table.SetTableState(TjexTableState::mtstLoading);
    saved_enable_indexes_ = table.EnableIndexes();
    // Indexes stay off while rows come in; EndLoad puts the old setting back and brings them up to
    // date.
    table.SetEnableIndexes(false);
    table.IgnoreReadOnly = true;
    table.IgnoreAutoIncPopulation = true;
    load_mark_.clear();
    if (table.Active()) {
      table.CheckBrowseMode();
      // An empty mark makes EndLoad go to the first row instead.
      if (table.AutoReposition && !table.IsEmpty()) load_mark_ = table.GetBookmark();
    }
    table.Progress(0, TjexProgressCode::mtpcLoad);
    TStream* source = &stream;
    // Rewinding comes before decompression, so the handler gets the stream from its start.
    if (LoadOption(soRewind)) stream.SetPosition(0);
    if (OnDecompressStream) {
      load_buffer_ = std::make_unique<TMemoryStream>();
      OnDecompressStream(stream, *load_buffer_);
      load_buffer_->SetPosition(0);
      source = load_buffer_.get();
    }
    reader_ = std::make_unique<TTolvaBinaryReader>(*source, 16384);
  } catch (...) {
    EndLoad(table, stream);
    throw;
  }
}

void TTolvaCustomBinaryStreamFormat::Load(TjexCustomMemTable& table, TStream&) {
  TTolvaBinaryReader& r = *reader_;
  // An empty stream is not an error: the table keeps its rows and definitions.
  if (r.Remaining() == 0) return;
  r.ReadSignature();
  // Kept in a member because the layout depends on it later: column definitions change at 10200
  // and ftFMTBcd values at 25100.
  FormatNumber = r.ReadInteger();
  std::vector<ColumnEntry> columns;
  std::vector<IndexEntry> indexes;
  ReadColumnDefinitions(columns);
  ReadIndexDefinitions(indexes);
  std::vector<std::string> names;
  r.ReadListBegin();
  while (!r.EndOfList()) names.push_back(r.ReadString());
  r.ReadListEnd();
  if (names.empty()) throw EMemTableError("Couldnt determine field count for load.");

  // Only long definitions carry the types needed to build columns, and matching by name means
  // keeping the table's own columns.
  bool rebuild = LoadOption(soColumnDefs) && !LoadOption(soShortDefs) && !LoadOption(soMatchByName) && !columns.empty();
  // Index definitions from a stream are applied only when asked for.
  bool applyIndexes = !indexes.empty() && LoadOption(soColumnDefs) && LoadOption(soIndexDefs);
  // Checked before a row is read or the table is touched. Incomplete entries do no harm when the
  // definitions are not applied.
  for (const IndexEntry& e : indexes) {
    if (applyIndexes && (e.Name.empty() || e.Fields.empty()))
      throw EMemTableError("Missing Name or FieldNames in IndexDef!");
  }

  table.LoadCount = 0;
  table.LoadedCompletely = true;
  Staged staged;
  if (rebuild) {
    // The rows are read twice, first into the scratch table and then into the real one, and the
    // second pass starts from here.
    int64_t rowsStart = r.Position();
    // A trial load into a scratch table of the new shape: the table is rebuilt only if every row
    // of the stream reads.
    {
      TjexMemTable scratch;
      scratch.SetPerformance(table.Performance());
      // The real table would keep its own index definitions in this case, so the trial runs with
      // the same ones.
      if (!applyIndexes) {
        for (int i = 0; i < table.IndexDefs().Count(); ++i) {
          const TIndexDef& d = table.IndexDefs()[i];
          scratch.IndexDefs().Add(d.Name, d.Fields, d.Options) = d;
        }
        scratch.SetIndexFieldNames(table.IndexFieldNames());
        scratch.SetIndexName(table.IndexName());
      }
      scratch.SetEnableIndexes(false);
      scratch.IgnoreReadOnly = true;
      // With the same limit the trial reads the same rows as the real pass.
      scratch.LoadLimit = table.LoadLimit;
      Rebuild(scratch, columns);
      if (applyIndexes) ApplyIndexDefinitions(scratch, indexes);
      std::vector<Binding> bindings = Bind(scratch, names, columns, true);
      ReadRows(scratch, bindings, true, staged);
      // The rows belong to the scratch table's store, so they are given back while it still
      // exists. Resetting staged also keeps the trial's counter and limit flag out of the real
      // pass.
      for (TjexRow* row : staged.Rows) scratch.Common().FreeRowAndVersions(row);
      staged = Staged{};
    }
    r.SetPosition(rowsStart);
    Rebuild(table, columns);
    if (applyIndexes) ApplyIndexDefinitions(table, indexes);
    std::vector<Binding> bindings = Bind(table, names, columns, true);
    ReadRows(table, bindings, false, staged);
  } else {
    if (!table.Active()) table.Open();
    std::vector<Binding> bindings = Bind(table, names, columns, false);
    // Rows are read before any definition changes, so a stream that fails here leaves the columns
    // and indexes as they were.
    ReadRows(table, bindings, false, staged);
    try {
      ApplyColumnProperties(table, columns, false);
      if (applyIndexes) ApplyIndexDefinitions(table, indexes);
    } catch (...) {
      for (TjexRow* row : staged.Rows) table.Common().FreeRowAndVersions(row);
      throw;
    }
  }

  table.LoadedCompletely = !staged.Limited;
  TjexCommon& store = table.Common();
  for (size_t i = 0; i < staged.Rows.size(); ++i) {
    try {
      table.AppendLoadedRow(staged.Rows[i]);
    } catch (...) {
      // Freeing starts at i + 1: rows before i are already in the table, and the failing row was
      // handed to AppendLoadedRow.
      for (size_t k = i + 1; k < staged.Rows.size(); ++k) store.FreeRowAndVersions(staged.Rows[k]);
      throw;
    }
    ++table.LoadCount;
  }
  // The counter is only ever raised, so values handed out later don't collide with loaded ones;
  // INT64_MIN from a load without such values changes nothing.
  if (staged.AutoIncHighest > store.AutoIncHighest) store.AutoIncHighest = staged.AutoIncHighest;
}

void TTolvaCustomBinaryStreamFormat::ReadColumnDefinitions(std::vector<ColumnEntry>& columns) {
  TTolvaBinaryReader& r = *reader_;
  bool longForm = !LoadOption(soShortDefs);
  r.ReadListBegin();
  while (!r.EndOfList()) {
    // Tested before the next entry is read, so exactly kMaxFields columns are still accepted.
    if (static_cast<int>(columns.size()) >= TjexCustomMemTable::kMaxFields)
      throw EMemTableError("Too many fielddefs. Please raise JEX_MAX_FIELDS value.");
    ColumnEntry e;
    e.Name = r.ReadString();
    if (longForm) {
      e.LongForm = true;
      std::string typeName = r.ReadString();
      std::optional<TFieldType> type = FieldTypeByName(typeName);
      if (!type || !SupportedType(*type)) throw EMemTableError("Unknown field type (" + typeName + ")");
      e.Type = *type;
      e.Size = r.ReadInteger();
      e.DisplayLabel = r.ReadString();
      e.EditMask = r.ReadString();
      e.DisplayWidth = r.ReadInteger();
      e.Required = r.ReadBoolean();
      e.ReadOnly = r.ReadBoolean();
      e.Kind = FieldKindByName(r.ReadString());
      e.DefaultExpression = r.ReadString();
    }
    // In older formats the entry ends before this point, and reading on would eat into the next
    // one.
    if (FormatNumber >= 10200) {
      e.Origin = r.ReadString();
      e.HasFlags = true;
      if (r.ReadBoolean()) e.Flags |= pfInKey;
      if (r.ReadBoolean()) e.Flags |= pfInUpdate;
      if (r.ReadBoolean()) e.Flags |= pfInWhere;
      if (r.ReadBoolean()) e.Flags |= pfHidden;
    }
    columns.push_back(std::move(e));
  }
  r.ReadListEnd();
}

void TTolvaCustomBinaryStreamFormat::ReadIndexDefinitions(std::vector<IndexEntry>& indexes) {
  TTolvaBinaryReader& r = *reader_;
  r.ReadListBegin();
  while (!r.EndOfList()) {
    IndexEntry e;
    e.Name = r.ReadString();
    e.Fields = r.ReadString();
    r.ReadString();  // the display name; it equals the name
    if (r.ReadBoolean()) e.Options |= ixDescending;
    if (r.ReadBoolean()) e.Options |= ixCaseInsensitive;
    if (r.ReadBoolean()) e.Options |= ixNonMaintained;
    if (r.ReadBoolean()) e.Options |= ixUnique;
    indexes.push_back(std::move(e));
  }
  r.ReadListEnd();
}

void TTolvaCustomBinaryStreamFormat::Rebuild(TjexCustomMemTable& table, const std::vector<ColumnEntry>& columns) {
  for (const ColumnEntry& e : columns) {
    // All sizes are checked before Close, so a bad one, such as 65536, is refused while the table
    // is still untouched.
    if (e.Size < 0 || e.Size > kMaxFieldSize) TTolvaBinaryReader::InvalidValue();
  }
  table.Close();
  table.FieldDefs().Clear();
  table.DestroyFields();
  for (const ColumnEntry& e : columns) table.FieldDefs().Add(e.Name, e.Type, e.Size, e.Required);
  // Open comes after the definitions are complete and before the properties are applied, since
  // those are set on the table's fields, which DestroyFields removed.
  table.Open();
  ApplyColumnProperties(table, columns, true);
}

void TTolvaCustomBinaryStreamFormat::ApplyColumnProperties(TjexCustomMemTable& table,
                                                           const std::vector<ColumnEntry>& columns, bool) {
  for (const ColumnEntry& e : columns) {
    TField* f = table.FindField(e.Name);
    if (!f) continue;
    if (e.LongForm) {
      f->SetFieldKind(KindAfterLoad(*f, e.Kind));
      f->SetDisplayLabel(e.DisplayLabel);
      f->SetEditMask(e.EditMask);
      f->SetReadOnly(e.ReadOnly);
      f->SetDisplayWidth(e.DisplayWidth);
      f->SetDefaultExpression(e.DefaultExpression);
    }
    f->SetOrigin(e.Origin);
    // Flags need both a stream that carries them and the option; otherwise the field keeps its
    // own.
    if (e.HasFlags && LoadOption(soProviderFlags)) f->SetProviderFlags(e.Flags);
  }
}

void TTolvaCustomBinaryStreamFormat::ApplyIndexDefinitions(TjexCustomMemTable& table,
                                                           const std::vector<IndexEntry>& indexes) {
  if (table.Active()) {
    // Every named field must exist before the old indexes go.
    for (const IndexEntry& e : indexes) {
      for (const std::string& name : SplitFieldNames(e.Fields)) table.FieldByName(name);
    }
    for (int i = 0; i < table.IndexDefs().Count(); ++i) {
      if (table.FindIndex(table.IndexDefs()[i].Name)) table.DeleteIndex(table.IndexDefs()[i].Name);
    }
  }
  table.IndexDefs().Clear();
  for (const IndexEntry& e : indexes) {
    table.IndexDefs().Add(e.Name, e.Fields, e.Options);
    // On a closed table only the definition is recorded; on an open one the index is built at
    // once, with the options translated to the table's own set.
    if (!table.Active()) continue;
    TjexMemTableCompareOptions o = 0;
    if (e.Options & ixDescending) o |= mtcoDescending;
    if (e.Options & ixCaseInsensitive) o |= mtcoCaseInsensitive;
    if (e.Options & ixUnique) o |= mtcoUnique;
    if (e.Options & ixNonMaintained) o |= mtcoNonMaintained;
    table.AddIndex(e.Name, e.Fields, o);
  }
}

std::vector<TTolvaCustomBinaryStreamFormat::Binding> TTolvaCustomBinaryStreamFormat::Bind(
    TjexCustomMemTable& table, const std::vector<std::string>& names, const std::vector<ColumnEntry>& columns,
    bool rebuilt) {
  std::vector<Binding> bindings;
  bindings.reserve(names.size());
  for (const std::string& name : names) {
    Binding b;
    const ColumnEntry* entry = nullptr;
    for (const ColumnEntry& e : columns) {
      if (SameText(e.Name, name)) {
        entry = &e;
        break;
      }
    }
    // For a column the table lacks, this type tells SkipValue how the value is laid out. Short
    // definitions leave it unknown.
    if (entry && entry->LongForm) b.Type = entry->Type;
    TField* f = table.FindField(name);
    if (f) {
      b.Type = f->DataType();
      // Without a rebuild the stream's properties are applied only after the rows are read, so the
      // kind the field will have by then is worked out ahead.
      TFieldKind kind = (entry && entry->LongForm && !rebuilt) ? KindAfterLoad(*f, entry->Kind) : f->FieldKind();
      if (LoadsColumn(*f, kind)) b.Field = f;
    }
    // Added even when no field was found, since leaving one out would shift the values of all
    // columns after it.
    bindings.push_back(b);
  }
  return bindings;
}

void TTolvaCustomBinaryStreamFormat::ReadRows(TjexCustomMemTable& table, const std::vector<Binding>& bindings,
                                              bool dryRun, Staged& staged) {
  TTolvaBinaryReader& r = *reader_;
  TjexCommon& store = table.Common();
  int64_t size = r.Position() + r.Remaining();
  TjexRow* building = nullptr;
  try {
    r.ReadListBegin();
    int count = 0;
    while (!r.EndOfList()) {
      if (!dryRun && count > 0 && count % 100 == 0 && size > 0)
        table.Progress(static_cast<int>(r.Position() * 100 / size), TjexProgressCode::mtpcLoad);
      // The count includes rows that OnLoadRecord rejects, so the limit applies to rows read,
      // unlike SaveLimit, which counts rows written. It is reached only if another row follows, so
      // a stream of exactly LoadLimit rows is not marked as limited.
      if (table.LoadLimit > 0 && count >= table.LoadLimit) {
        staged.Limited = true;
        break;
      }
      building = store.AllocRow();
      TjexRow* version = building;
      building->SourceRowId = static_cast<uint32_t>(r.ReadInteger());
      r.ReadListBegin();
      // A row has at least one version, so the end of the list is tested after reading one. The
      // newest comes first, as SaveRows writes them.
      for (;;) {
        table.SetOverrideRow(version);
        int status = r.ReadInteger();
        // Checked before the cast, so that a damaged stream can't put an undefined status into a
        // row.
        if (status < rowUnchanged || status > rowDeleted) TTolvaBinaryReader::InvalidValue();
        version->RowStatus = static_cast<TjexRowStatus>(status);
        for (const Binding& b : bindings) {
          r.ReadBoolean();  // reserved
          if (r.ReadBoolean()) continue;  // null: a fresh row holds null already
          if (b.Field) ReadValue(table, b, staged.AutoIncHighest);
          else SkipValue(b);
        }
        if (r.EndOfList()) break;
        TjexRow* older = store.AllocRow();
        // Linked before its values are read, so if reading fails, freeing the row from its head
        // also frees this version.
        version->OlderVersion = older;
        version = older;
      }
      r.ReadListEnd();
      table.SetOverrideRow(building);
      bool accept = true;
      if (!dryRun && table.OnLoadRecord) table.OnLoadRecord(table, accept);
      table.SetOverrideRow(nullptr);
      if (accept) staged.Rows.push_back(building);
      else store.FreeRowAndVersions(building);
      // The row is now either staged or freed; clearing the pointer keeps the handler below from
      // freeing it a second time.
      building = nullptr;
      ++count;
    }
    // After stopping at the limit the reader stands before another row, not at the end of the
    // list.
    if (!staged.Limited) r.ReadListEnd();
  } catch (...) {
    table.SetOverrideRow(nullptr);
    if (building) store.FreeRowAndVersions(building);
    // Everything staged so far is freed here, so Load needs no cleanup of its own when this method
    // throws.
    for (TjexRow* row : staged.Rows) store.FreeRowAndVersions(row);
    staged.Rows.clear();
    throw;
  }
}

void TTolvaCustomBinaryStreamFormat::ReadValue(TjexCustomMemTable& table, const Binding& b, int64_t& autoIncHighest) {
  TTolvaBinaryReader& r = *reader_;
  TField& f = *b.Field;
  // Passes the address of the value as it is typed, so each case must hand over exactly the type
  // the field stores; hence the casts to 16 bits below.
  auto store = [&](const auto& v) { table.SetFieldData(f, &v); };
  switch (f.DataType()) {
    case ftSmallint: {
      int32_t v = r.ReadInteger();
      if (v < INT16_MIN || v > INT16_MAX) f.SetAsLargeInt(v);  // raises the field's range error
      store(static_cast<int16_t>(v));
      break;
    }
    case ftWord: {
      int32_t v = r.ReadInteger();
      if (v < 0 || v > UINT16_MAX) f.SetAsLargeInt(v);
      store(static_cast<uint16_t>(v));
      break;
    }
    case ftInteger: store(r.ReadInteger()); break;
    case ftAutoInc: {
      int32_t v = r.ReadInteger();
      autoIncHighest = std::max<int64_t>(autoIncHighest, v);
      store(v);
      break;
    }
    case ftBoolean: store(static_cast<int16_t>(r.ReadBoolean() ? 1 : 0)); break;
    case ftFloat: store(r.ReadFloat().ToDouble()); break;
    case ftDateTime: {
      double d = r.ReadFloat().ToDouble();
      if (!std::isfinite(d)) TTolvaBinaryReader::InvalidValue();
      store(d);
      break;
    }
    case ftDate:
    case ftTime: f.SetAsDateTime(r.ReadFloat().ToDouble()); break;
    case ftLargeint: {
      std::optional<int64_t> v = r.ReadFloat().ToInt64();
      if (!v) TTolvaBinaryReader::InvalidValue();
      store(*v);
      break;
    }
    case ftCurrency: {
      std::optional<int64_t> v = r.ReadFloat().ToCurrency();
      if (!v) TTolvaBinaryReader::InvalidValue();
      store(*v);
      break;
    }
    case ftBCD: {
      TExtended80 x = r.ReadFloat();
      // Reverses the two ways of writing: a value within the currency range is converted exactly
      // from it, a larger one goes through a double.
      std::optional<int64_t> units = x.ToCurrency();
      TBcd bcd;
      if (units) {
        bcd = CurrencyToBcd(*units);
      } else {
        double d = x.ToDouble();
        if (!std::isfinite(d)) TTolvaBinaryReader::InvalidValue();
        bcd = DoubleToBcd(d);
      }
      store(bcd);
      break;
    }
    case ftFMTBcd: {
      TBcd bcd;
      if (FormatNumber >= 25100) {
        r.ReadRaw(&bcd, sizeof bcd);
        // The bytes came straight from the stream, so they are checked before they reach a field.
        if (!BcdIsValid(bcd)) TTolvaBinaryReader::InvalidValue();
      } else {
        double d = r.ReadFloat().ToDouble();
        if (!std::isfinite(d)) TTolvaBinaryReader::InvalidValue();
        bcd = DoubleToBcd(d);
      }
      store(bcd);
      break;
    }
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo: {
      int64_t n = r.ReadInt64();
      // Comparing the count with what is left stops a damaged length before memory is allocated
      // for it.
      if (n < 0 || n > r.Remaining()) throw EReadError("Stream read error");
      std::string bytes = r.ReadRawString(n);
      table.SetBlobData(f, &bytes);
      break;
    }
    case ftString:
    case ftFixedChar: {
      std::string s = r.ReadString();
      std::vector<char> buf(static_cast<size_t>(f.DataSize()), '\0');
      // Longer text is cut and the last byte stays zero: with a data size of 21, a text of 25
      // bytes keeps its first 20.
      std::memcpy(buf.data(), s.data(), std::min<size_t>(s.size(), buf.size() - 1));
      table.SetFieldData(f, buf.data());
      break;
    }
    case ftWideString: f.SetAsWideString(r.ReadWideString()); break;
    default: f.SetAsString(r.ReadString()); break;
  }
}

// Counted blobs and, from format 25100 on, ftFMTBcd values are raw bytes whose length has to be
// worked out here; the reader can step over other values by itself.
void TTolvaCustomBinaryStreamFormat::SkipValue(const Binding& b) {
  TTolvaBinaryReader& r = *reader_;
  if (IsCountedBlob(b.Type)) {
    r.SkipRaw(r.ReadInt64());
  } else if (b.Type == ftFMTBcd && FormatNumber >= 25100) {
    r.SkipRaw(sizeof(TBcd));
  } else {
    r.SkipValue();
  }
}

void TTolvaCustomBinaryStreamFormat::EndLoad(TjexCustomMemTable& table, TStream&) {
  Restorer r;
  // Runs as a guarded step, so a failure here still lets the table be unlocked and its settings
  // restored.
  if (reader_) r([&] { reader_->Finish(); });
  reader_.reset();
  load_buffer_.reset();
  table.SetOverrideRow(nullptr);
  table.IgnoreReadOnly = false;
  table.IgnoreAutoIncPopulation = false;
  // Switching indexes back on rebuilds them; otherwise rebuild here so the loaded rows are seen.
  r([&] { table.SetEnableIndexes(saved_enable_indexes_); });
  if (table.Active() && !saved_enable_indexes_) r([&] { table.UpdateIndexes(); });
  if (load_locked_) table.Unlock();
  load_locked_ = false;
  // The position is set after the indexes are back. The saved mark may point to a row that a
  // rebuild removed, so it is tested first.
  if (table.Active()) {
    r([&] {
      if (!load_mark_.empty() && table.BookmarkValid(load_mark_)) table.GotoBookmark(load_mark_);
      else table.First();
    });
  }
  load_mark_.clear();
  r([&] { table.Progress(100, TjexProgressCode::mtpcLoad); });
  table.SetTableState(TjexTableState::mtstBrowse);
  table.EnableControls();
  // Raises the first failure only now, when the table is back in browse mode and its controls are
  // enabled.
  r.Finish();
}

}  // namespace halvo

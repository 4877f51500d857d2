// Copying rows, structure and field properties between a memory table and another dataset.
#include <algorithm>

#include "dataset/mem_table.h"
#include "platform/text.h"

namespace halvo {

// The new structure is gathered and checked in a local list first, so a rejected field count or
// type throws before this table's own fields and definitions are touched.
void TjexCustomMemTable::CopyStructureFrom(TDataSet& source, TjexCopyOptions options) {
  TFieldDefs defs;
  if (source.FieldDefs().Count() > 0) {
    defs.Assign(source.FieldDefs());
  } else {
    // A source without field definitions is described from its field objects instead, and only
    // plain data fields count.
    for (int i = 0; i < source.FieldCount(); ++i) {
      TField& f = source.Fields(i);
      if (f.FieldKind() != TFieldKind::fkData) continue;
      defs.Add(f.FieldName(), f.DataType(), f.Size(), f.Required()).SetPrecision(f.Precision());
    }
  }
  if (defs.Count() > kMaxFields) throw EMemTableError("Too many fielddefs. Please raise JEX_MAX_FIELDS value.");
  // Widening comes before the type check below, so the check sees the types the table will really
  // get.
  if (options & mtcpoStringAsWide) {
    for (int i = 0; i < defs.Count(); ++i) {
      if (defs[i].DataType() == ftString || defs[i].DataType() == ftFixedChar) defs[i].SetDataType(ftWideString);
    }
  }
  for (int i = 0; i < defs.Count(); ++i) {
    if (!MemTableSupportsType(defs[i].DataType()))
      throw EMemTableError("Fielddef " + defs[i].Name() + " (" + defs[i].Name() + ")" + " Datatype " +
                           std::to_string(defs[i].DataType()) + " not supported.");
  }
  DestroyFields();
  FieldDefs().Assign(defs);
}

// Fields are matched by name, and a field the source lacks keeps the properties it has.
void TjexCustomMemTable::CopyFieldProperties(TDataSet& source) {
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Fields(i);
    TField* s = source.FindField(f.FieldName());
    if (!s) continue;
    f.SetDisplayLabel(s->DisplayLabel());
    f.SetDisplayWidth(s->DisplayWidth());
    f.SetVisible(s->Visible());
    f.SetReadOnly(s->ReadOnly());
    f.SetRequired(s->Required());
    f.SetEditMask(s->EditMask());
    f.SetDefaultExpression(s->DefaultExpression());
    f.SetOrigin(s->Origin());
    f.SetProviderFlags(s->ProviderFlags());
  }
}

// Rows are not posted one by one: each is allocated in the shared store, filled through
// override_row_ and handed to AppendLoadedRow, and UpdateIndexes rebuilds the indexes once at the
// end.
void TjexCustomMemTable::LoadFromDataSet(TDataSet& source, TjexCopyOptions options) {
  if ((options & mtcpoAppend) && (options & (mtcpoStructure | mtcpoProperties)))
    throw EMemTableError("Cannot both append and copy structure.");
  if (&source == this) throw EMemTableError("Cant attach memorytable to it self.");
  DisableControls();
  source.DisableControls();
  bool sourceWasActive = source.Active();
  TBookmark sourceMark;
  bool wasFiltered = Filtered();
  TDataSource* master = MasterSource();
  TjexTableState savedState = table_state_;
  bool savedIndexes = enable_indexes_;
  // Runs on success and on failure alike. A source that was open goes back to its bookmark if that
  // is still valid, and one opened only for this copy is closed again.
  auto restore = [&] {
    table_state_ = savedState;
    override_row_ = nullptr;
    IgnoreReadOnly = false;
    enable_indexes_ = savedIndexes;
    if (master) SetMasterSource(master);
    if (wasFiltered && Active()) SetFiltered(true);
    if (sourceWasActive) {
      if (!sourceMark.empty() && source.BookmarkValid(sourceMark)) source.GotoBookmark(sourceMark);
    } else {
      source.Close();
    }
    source.EnableControls();
    EnableControls();
  };
  try {
    if (!sourceWasActive) source.Open();
    else sourceMark = source.GetBookmark();
    if (wasFiltered) SetFiltered(false);
    if (master) SetMasterSource(nullptr);
    if (options & mtcpoStructure) {
      Close();
      CopyStructureFrom(source, options);
    }
    if (!Active()) Open();
    if (options & mtcpoProperties) CopyFieldProperties(source);
    if (!(options & mtcpoAppend)) EmptyTable();
    CheckBrowseMode();
    table_state_ = TjexTableState::mtstCopying;
    // While this is off, IndexInsertRow marks a sorted index dirty instead of searching a place
    // for every row. The row order index is still maintained.
    if (!(options & mtcpoDontDisableIndexes)) enable_indexes_ = false;
    // Pair every data field of this table with the source field of the same name.
    std::vector<std::pair<TField*, TField*>> pairs;
    for (int i = 0; i < FieldCount(); ++i) {
      TField& f = Fields(i);
      // A calculated field of this table takes no copied value, but a calculated source field may
      // still supply one, since only aggregates are refused there.
      if (f.Calculated() || f.FieldKind() == TFieldKind::fkAggregate) continue;
      TField* s = source.FindField(f.FieldName());
      if (s && s->FieldKind() != TFieldKind::fkAggregate) pairs.push_back({s, &f});
    }
    int total = source.RecordCount();
    int copied = 0;
    // Fields may be read-only here, for example because CopyFieldProperties has just copied that
    // property.
    IgnoreReadOnly = true;
    Progress(0, TjexProgressCode::mtpcCopy);
    source.First();
    while (!source.Eof()) {
      // The lock is taken anew for each row, so other users of the store can get in between rows.
      Guard g(common_->Mutex());
      TjexRow* row = common_->AllocRow();
      override_row_ = row;
      try {
        for (auto& [s, f] : pairs) CopyFieldValue(*s, *f);
        // The counter only ever rises: with 5 as highest, a loaded 12 makes it 12 and a later 3
        // leaves it there.
        for (auto& [s, f] : pairs) {
          if (f->DataType() == ftAutoInc && !f->IsNull())
            common_->AutoIncHighest = std::max<int64_t>(common_->AutoIncHighest, f->AsInteger());
        }
      } catch (...) {
        // The row has not been appended yet, so freeing its block is enough. When errors are
        // ignored the source must still move on, or the loop would meet the same row for ever.
        override_row_ = nullptr;
        common_->FreeBlock(row);
        if (!(options & mtcpoIgnoreErrors)) throw;
        source.Next();
        continue;
      }
      override_row_ = nullptr;
      AppendLoadedRow(row);
      ++copied;
      // Reported every 100 rows and capped at 99, as 100 is kept for the end: 200 of 250 rows give
      // 80, while 300 rows against a count of 250 would give 120 and are reported as 99.
      if (copied % 100 == 0 && total > 0) Progress(std::min(99, copied * 100 / total), TjexProgressCode::mtpcCopy);
      source.Next();
    }
    LoadCount = copied;
    restore();
  } catch (...) {
    restore();
    // Rows copied before the failure stay in the table, so the indexes must be brought up to date
    // before the error goes on.
    if (Active()) {
      UpdateIndexes();
      First();
    }
    throw;
  }
  UpdateIndexes();
  First();
  Progress(100, TjexProgressCode::mtpcCopy);
}

// Rows are read by moving this table's own cursor, so they are written in its current order. The
// bookmark brings the cursor back on both ways out.
void TjexCustomMemTable::SaveToDataSet(TDataSet& target, TjexCopyOptions options) {
  if (&target == this) throw EMemTableError("Cant attach memorytable to it self.");
  CheckActive();
  CheckBrowseMode();
  DisableControls();
  target.DisableControls();
  TBookmark mark = GetBookmark();
  try {
    if (!(options & mtcpoAppend) && !target.Active()) target.Open();
    std::vector<std::pair<TField*, TField*>> pairs;
    for (int i = 0; i < FieldCount(); ++i) {
      TField& f = Fields(i);
      TField* t = target.FindField(f.FieldName());
      if (t && t->FieldKind() == TFieldKind::fkData && !t->Calculated()) pairs.push_back({&f, t});
    }
    First();
    while (!Eof()) {
      target.Append();
      try {
        for (auto& [s, t] : pairs) {
          // A null auto-increment value is not copied, which leaves the target field as Append set
          // it up.
          if (t->DataType() == ftAutoInc && s->IsNull()) continue;
          CopyFieldValue(*s, *t);
        }
        target.Post();
      } catch (...) {
        // Cancel ends the unfinished append, so the target is ready for the next row when errors
        // are ignored.
        target.Cancel();
        if (!(options & mtcpoIgnoreErrors)) throw;
      }
      Next();
    }
  } catch (...) {
    if (!mark.empty() && BookmarkValid(mark)) GotoBookmark(mark);
    target.EnableControls();
    EnableControls();
    throw;
  }
  if (!mark.empty() && BookmarkValid(mark)) GotoBookmark(mark);
  target.EnableControls();
  EnableControls();
}

}  // namespace halvo

/*
 * Walks the stored rows of the bound table and passes each to the virtual operation that
 * DeltaState selects. During the walk oldest_ and newest_ hold the row's versions, and the table's
 * override row decides which of them field reads see. A table has to be bound before Resolve or a
 * value read.
 */
#include "dataset/delta_handler.h"

namespace halvo {

TjexRowStatus DeltaState(const TjexRow& newest) {
  // A row inserted and then edited has the newest status modified, yet must come out as inserted.
  if (newest.Oldest()->RowStatus == rowInserted) return newest.RowStatus == rowDeleted ? rowUnchanged : rowInserted;
  return newest.RowStatus;
}

TjexCustomDeltaHandler::~TjexCustomDeltaHandler() {
  // The table's pointer back to this handler would otherwise dangle.
  if (table_) table_->delta_handler_ = nullptr;
}

void TjexCustomDeltaHandler::SetDataSet(TjexCustomMemTable* table) {
  if (table == table_) return;
  if (table_) table_->SetDeltaHandler(nullptr);
  if (table) table->SetDeltaHandler(this);
}

void TjexCustomDeltaHandler::CheckDataSet() const {
  if (!table_) throw EMemTableError("Delta handler is not assigned to any memorytables.");
}

void TjexCustomDeltaHandler::UseOldVersion() {
  CheckDataSet();
  if (oldest_) table_->SetOverrideRow(oldest_);
}

void TjexCustomDeltaHandler::UseNewVersion() {
  CheckDataSet();
  if (newest_) table_->SetOverrideRow(newest_);
}

Variant TjexCustomDeltaHandler::ValueOfVersion(TjexRow* version, int i) {
  CheckDataSet();
  TjexRow* saved = table_->OverrideRow();
  // With no version, as outside a walk, the override stays as it was. It is put back on failure
  // too, so a failed read cannot leave the table on another version.
  table_->SetOverrideRow(version ? version : saved);
  Variant v;
  try {
    v = table_->Fields(i).AsVariant();
  } catch (...) {
    table_->SetOverrideRow(saved);
    throw;
  }
  table_->SetOverrideRow(saved);
  return v;
}

Variant TjexCustomDeltaHandler::OldValue(int i) { return ValueOfVersion(oldest_, i); }

Variant TjexCustomDeltaHandler::CurrentValue(int i) {
  Variant v = ValueOfVersion(newest_, i);
  if (OnGetValue) OnGetValue(*this, table_->Fields(i), v);
  return v;
}

void TjexCustomDeltaHandler::Resolve() {
  CheckDataSet();
  TjexCustomMemTable& table = *table_;
  // The mutex is recursive, so operations may lock it again on this thread.
  std::lock_guard<std::recursive_mutex> guard(table.Common().Mutex());
  bool autoRefresh = table.AttachedAutoRefresh;
  TjexRow* savedOverride = table.OverrideRow();
  table.AttachedAutoRefresh = false;
  auto restore = [&] {
    oldest_ = newest_ = nullptr;
    table.SetOverrideRow(savedOverride);
    table.AttachedAutoRefresh = autoRefresh;
  };
  try {
    TjexCommon& store = table.Common();
    for (int slot = 0; slot < store.SlotCount(); ++slot) {
      TjexRow* row = store.RowAt(slot);
      if (!row) continue;
      newest_ = row;
      oldest_ = const_cast<TjexRow*>(row->Oldest());
      TjexRowStatus state = DeltaState(*row);
      table.SetOverrideRow(newest_);
      BeforeRow();
      bool retry;
      // An operation that sets retry is called again with the same state, while BeforeRow and
      // AfterRow run once for the row. The override is set anew for each attempt because the
      // operation may have called UseOldVersion.
      do {
        retry = false;
        table.SetOverrideRow(newest_);
        switch (state) {
          case rowUnchanged: UnmodifiedRow(retry, state); break;
          case rowModified: ModifyRow(retry, state); break;
          case rowInserted: InsertRow(retry, state); break;
          case rowDeleted: DeleteRow(retry, state); break;
        }
      } while (retry);
      table.SetOverrideRow(newest_);
      AfterRow();
    }
  } catch (...) {
    // An exception ends the walk without AfterRow, but the table's override and refresh setting
    // still return to their earlier values.
    restore();
    throw;
  }
  restore();
}

}  // namespace halvo

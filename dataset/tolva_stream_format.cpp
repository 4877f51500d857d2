/*
 * Decides what a table stream carries in each direction, with one bit per option in two masks,
 * SaveOptions and LoadOptions. The constructor and the two presets set these masks through
 * SetOption, and the column rules read them together with sfCalculated and sfLookup, so the
 * options must be in place before columns are chosen. ChooseSaveColumns filters a whole table for
 * writing, while LoadsColumn answers for one column when reading.
 */
#include "dataset/tolva_stream_format.h"

#include "platform/db/dataset.h"

namespace halvo {

TTolvaCustomStreamFormat::TTolvaCustomStreamFormat(TComponent* owner) : TjexCustomStreamFormat(owner) {
  SetOption(soRows, true, true);
  SetOption(soHiddenColumns, true, true);
  SetOption(soBlobColumns, true, true);
  SetOption(soColumnDefs, true, true);
  SetOption(soIndexDefs, true, true);
  SetOption(soColumnKind, true, false);
  SetOption(soRewind, false, true);
}

// Both halves are assigned, so false clears an earlier setting. For soBlobColumns, value 2, the
// bit is 4: (true, false) sets 4 in SaveOptions and clears it in LoadOptions.
void TTolvaCustomStreamFormat::SetOption(TjexStreamOption o, bool save, bool load) {
  TjexStreamOptions bit = StreamOptionBit(o);
  SaveOptions = save ? (SaveOptions | bit) : (SaveOptions & ~bit);
  LoadOptions = load ? (LoadOptions | bit) : (LoadOptions & ~bit);
}

// Assigns all fourteen options, so nothing survives from the constructor or an earlier preset; an
// option added to the enum needs a line here and in PrepareForResult.
void TTolvaCustomStreamFormat::PrepareForChangeSet() {
  SetOption(soRows, true, true);
  SetOption(soHiddenColumns, true, true);
  SetOption(soBlobColumns, true, true);
  SetOption(soColumnDefs, true, true);
  SetOption(soShortDefs, true, true);
  SetOption(soMatchByName, false, false);
  SetOption(soIndexDefs, false, false);
  SetOption(soProviderFlags, false, true);
  SetOption(soOlderVersions, true, false);
  SetOption(soRawDeltas, false, false);
  SetOption(soAppend, true, false);
  SetOption(soColumnKind, false, false);
  SetOption(soRewind, false, false);
  SetOption(soChangedOnly, true, false);
}

void TTolvaCustomStreamFormat::PrepareForResult(bool fullDefinitions, bool hiddenColumnsLoadOnly) {
  SetOption(soRows, true, true);
  SetOption(soHiddenColumns, !hiddenColumnsLoadOnly, true);
  SetOption(soBlobColumns, true, true);
  SetOption(soColumnDefs, true, true);
  // Short definitions lack what a reader needs to rebuild columns, so here they go together with
  // matching by name; fullDefinitions turns both off.
  SetOption(soShortDefs, !fullDefinitions, !fullDefinitions);
  SetOption(soMatchByName, false, !fullDefinitions);
  SetOption(soIndexDefs, false, false);
  SetOption(soProviderFlags, false, false);
  SetOption(soOlderVersions, false, false);
  SetOption(soRawDeltas, false, false);
  SetOption(soAppend, true, false);
  SetOption(soColumnKind, false, false);
  SetOption(soRewind, false, false);
  SetOption(soChangedOnly, false, false);
}

std::vector<TField*> TTolvaCustomStreamFormat::ChooseSaveColumns(const TDataSet& table) const {
  std::vector<TField*> columns;
  for (int i = 0; i < table.FieldCount(); ++i) {
    TField& f = table.Fields(i);
    bool save = false;
    if (f.IsBlob() && !SaveOption(soBlobColumns)) {
      save = false;
    } else {
      switch (f.FieldKind()) {
        case TFieldKind::fkData:
        case TFieldKind::fkInternalCalc: save = SaveOption(soRows); break;
        case TFieldKind::fkCalculated: save = (sfCalculated & sfSaveCalculated) != 0; break;
        case TFieldKind::fkLookup: save = (sfLookup & sfSaveLookup) != 0; break;
        case TFieldKind::fkAggregate: save = false; break;
      }
      // A blob column that passed the blob rule stays saved whatever its kind says.
      if (f.IsBlob() && f.FieldKind() != TFieldKind::fkAggregate) save = true;
    }
    // Runs last so that it also overrides the blob exception above: a hidden blob is dropped when
    // soHiddenColumns is off for saving.
    if (save && !f.Visible() && !SaveOption(soHiddenColumns)) save = false;
    if (save) columns.push_back(&f);
  }
  return columns;
}

// Unlike in saving, a blob is not exempt from the rule of its kind: a calculated blob needs
// sfLoadCalculated as well as soBlobColumns.
bool TTolvaCustomStreamFormat::LoadsColumn(const TField& field, TFieldKind kind) const {
  switch (kind) {
    case TFieldKind::fkCalculated:
      if (!(sfCalculated & sfLoadCalculated)) return false;
      break;
    case TFieldKind::fkLookup:
      if (!(sfLookup & sfLoadLookup)) return false;
      break;
    case TFieldKind::fkData:
    case TFieldKind::fkInternalCalc:
      if (!LoadOption(soRows)) return false;
      break;
    case TFieldKind::fkAggregate: return false;
  }
  if (field.IsBlob() && !LoadOption(soBlobColumns)) return false;
  if (!field.Visible() && !LoadOption(soHiddenColumns)) return false;
  return true;
}

}  // namespace halvo

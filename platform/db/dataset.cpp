/*
 * Runs the state machine of a row cursor and passes its changes on to observers, leaving the row
 * access itself to the Internal operations of a concrete dataset. A typical public call settles a
 * pending edit, fires the Before event, runs the Internal step, updates state and flags, notifies
 * observers and fires the After event. Notices go from DataEvent to the attached sources, and from
 * a source's Notify to its links. Dataset, source and link point at each other without ownership,
 * and their destructors undo those connections.
 */
#include "platform/db/dataset.h"

#include <algorithm>

#include "platform/text.h"

namespace halvo {

namespace {

// Calling an empty std::function would throw, so events without a handler are skipped.
void Fire(const TDataSet::TDataSetNotifyEvent& event, TDataSet& ds) {
  if (event) event(ds);
}

}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
  // Sources outlive nothing here: forget them so they do not reach a dead dataset.
  for (TDataSource* s : sources_) s->data_set_ = nullptr;
}

// Names match without regard to case, and the result is null when no field has the name.
TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_) {
    if (SameText(f->FieldName(), name)) return f.get();
  }
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) throw EDatabaseError("Field '" + std::string(name) + "' not found");
  return *f;
}

// The reference stays valid while other fields are added, because fields_ holds pointers;
// DestroyFields ends it.
TField& TDataSet::AddField(const std::string& name, TFieldType type, int size, TFieldKind kind) {
  if (Active()) throw EDatabaseError("Cannot perform this operation on an open dataset");
  if (FindField(name)) throw EDatabaseError("Duplicate field name '" + name + "'");
  fields_.push_back(std::make_unique<TField>(this, name, type, size, kind));
  fields_.back()->SetIndex(FieldCount() - 1);
  // From now on CreateFields binds the existing fields by name and no longer rebuilds the list.
  default_fields_ = false;
  return *fields_.back();
}

void TDataSet::DestroyFields() {
  fields_.clear();
  // Lets the next CreateFields build the fields from the definitions again.
  default_fields_ = true;
}

void TDataSet::CreateFields() {
  if (!default_fields_) {
    // Fields added by hand: bind the data fields to their definitions by name.
    for (auto& f : fields_) {
      if (f->FieldKind() == TFieldKind::fkData || f->FieldKind() == TFieldKind::fkInternalCalc) {
        int i = field_defs_.IndexOf(f->FieldName());
        if (i < 0 && f->FieldKind() == TFieldKind::fkData)
          throw EDatabaseError("Field '" + f->FieldName() + "' not found");
        // Field numbers are the definition index plus one; 0 marks a field with no definition
        // behind it, which is allowed for an internally calculated field but not for a data field.
        f->SetFieldNo(i < 0 ? 0 : i + 1);
      } else {
        f->SetFieldNo(0);
      }
    }
    return;
  }
  fields_.clear();
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const TFieldDef& d = field_defs_[i];
    // Hidden definitions get no field but still use up a number: if the first definition is
    // hidden, the second yields field number 2 at index 0.
    if (d.Hidden()) continue;
    TFieldKind kind = d.InternalCalcField() ? TFieldKind::fkInternalCalc : TFieldKind::fkData;
    auto f = std::make_unique<TField>(this, d.Name(), d.DataType(), d.Size(), kind);
    f->SetPrecision(d.Precision());
    f->SetRequired(d.Required());
    f->SetReadOnly(d.ReadOnly());
    f->SetFieldNo(i + 1);
    f->SetIndex(FieldCount());
    fields_.push_back(std::move(f));
  }
}

// Observers hear of real changes only. SetActive and FilterAccepts write state_ directly because
// they control the notices themselves.
void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  DataEvent(TDataEvent::deUpdateState);
}

void TDataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::SetActive(bool on) {
  // The opening state counts as active, so a nested Open during InternalOpen does nothing.
  if (on == Active()) return;
  if (on) {
    Fire(BeforeOpen, *this);
    state_ = TDataSetState::dsOpening;
    try {
      InternalOpen();
    } catch (...) {
      state_ = TDataSetState::dsInactive;
      try {
        // InternalClose also runs after a failed InternalOpen, so a concrete dataset has to cope
        // with a half-finished open.
        InternalClose();
      } catch (...) {
        // The open failure is the error worth reporting.
      }
      throw;
    }
    state_ = TDataSetState::dsBrowse;
    bof_ = true;
    // With no rows both Bof and Eof are true.
    eof_ = !InternalFirst();
    modified_ = false;
    Moved();
    try {
      // Observers have not yet been told of the opening, so a failure here can close the dataset
      // again before the error goes on.
      OpenCompleted();
    } catch (...) {
      state_ = TDataSetState::dsInactive;
      InternalClose();
      bof_ = eof_ = true;
      throw;
    }
    // The state notice comes first so that links learn the dataset is active before they are told
    // of its data.
    DataEvent(TDataEvent::deUpdateState);
    DataEvent(TDataEvent::deDataSetChange);
    Fire(AfterOpen, *this);
  } else {
    // Closing drops a pending edit; callers who want to keep it must post first.
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Cancel();
    Fire(BeforeClose, *this);
    ClosePending();
    state_ = TDataSetState::dsInactive;
    InternalClose();
    bof_ = eof_ = true;
    DataEvent(TDataEvent::deUpdateState);
    Fire(AfterClose, *this);
  }
}

bool TDataSet::IsEmpty() const {
  if (!Active()) return true;
  // A record being inserted counts as a row even if the dataset holds no others.
  if (state_ == TDataSetState::dsInsert) return false;
  return !InternalHasCurrent();
}

void TDataSet::Moved() {
  if (AutoCalcFields && InternalHasCurrent()) CalculateFields();
}

// For operations where the concrete dataset has already placed the cursor: Eof is set when no row
// is current, and Bof is whatever the caller passes.
void TDataSet::Resynced(bool bof) {
  bof_ = bof;
  eof_ = !InternalHasCurrent();
  Moved();
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::First() {
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  eof_ = !InternalFirst();
  // Bof does not simply mean "on the first row". After First, Next and Prior the first row is
  // current again with Bof false, and one more Prior sets it.
  bof_ = true;
  Moved();
  DataEvent(TDataEvent::deDataSetChange);
  Fire(AfterScroll, *this);
}

void TDataSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  bof_ = !InternalLast();
  eof_ = true;
  Moved();
  DataEvent(TDataEvent::deDataSetChange);
  Fire(AfterScroll, *this);
}

// Returns the signed number of rows moved. On row 2 of 3, MoveBy(5) moves one row, finds no next
// one, sets Eof and returns 1 with row 3 still current.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  if (distance == 0) return 0;
  // Already at that end: no scroll events fire.
  if ((distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
  Fire(BeforeScroll, *this);
  int moved = 0;
  if (distance > 0) {
    bof_ = false;
    while (moved < distance) {
      if (!InternalNext()) {
        eof_ = true;
        break;
      }
      ++moved;
    }
  } else {
    eof_ = false;
    while (moved > distance) {
      if (!InternalPrior()) {
        bof_ = true;
        break;
      }
      --moved;
    }
  }
  Moved();
  DataEvent(TDataEvent::deDataSetScroll);
  Fire(AfterScroll, *this);
  return moved;
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

void TDataSet::Edit() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  CheckActive();
  if (!CanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  // With no row to edit, the call turns into an insert.
  if (!InternalHasCurrent()) return Insert();
  Fire(BeforeEdit, *this);
  InternalEdit();
  modified_ = false;
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  Fire(AfterEdit, *this);
}

void TDataSet::Insert() { BeginInsert(false); }

void TDataSet::Append() { BeginInsert(true); }

void TDataSet::BeginInsert(bool append) {
  CheckActive();
  // Settles the previous record first; if its post fails, no insert begins.
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeInsert, *this);
  InternalInsert(append);
  modified_ = false;
  SetState(TDataSetState::dsInsert);
  try {
    Fire(OnNewRecord, *this);
  } catch (...) {
    // A failing OnNewRecord handler must not leave a half-prepared record, so the insert is undone
    // before the error goes on.
    Cancel();
    throw;
  }
  DataEvent(TDataEvent::deDataSetChange);
  Fire(AfterInsert, *this);
}

void TDataSet::CheckRequiredFields() {
  for (const auto& f : fields_) {
    // Read-only, auto-increment and calculated fields are exempt. The first empty required field
    // raises and stops the post.
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == TFieldKind::fkData &&
        f->DataType() != ftAutoInc && f->IsNull())
      throw EDatabaseError("Field '" + f->DisplayLabel() + "' must have a value");
  }
}

void TDataSet::Post() {
  DataEvent(TDataEvent::deCheckBrowseMode);
  // Tested after the notice, since a link may have changed the state in response. In browse state
  // Post does nothing; on a closed dataset it raises.
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) {
    CheckActive();
    return;
  }
  DataEvent(TDataEvent::deUpdateRecord);
  Fire(BeforePost, *this);
  // Runs after BeforePost so that its handler can still fill in missing values.
  CheckRequiredFields();
  // If this raises, state and modified flag are untouched, and the record stays in editing for
  // another try.
  InternalPost();
  modified_ = false;
  SetState(TDataSetState::dsBrowse);
  Resynced(false);
  Fire(AfterPost, *this);
}

void TDataSet::Cancel() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  Fire(BeforeCancel, *this);
  InternalCancel();
  modified_ = false;
  SetState(TDataSetState::dsBrowse);
  // Cancelling keeps the Bof flag as it was, whereas Post and Delete clear it.
  Resynced(bof_);
  Fire(AfterCancel, *this);
}

void TDataSet::Delete() {
  CheckActive();
  // The new record was never stored, so deleting it means cancelling the insert.
  if (state_ == TDataSetState::dsInsert) return Cancel();
  if (!CanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  if (!InternalHasCurrent()) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  Fire(BeforeDelete, *this);
  // The pending edit is dropped without firing the cancel events.
  if (state_ == TDataSetState::dsEdit) {
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
  }
  InternalDelete();
  Resynced(false);
  Fire(AfterDelete, *this);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) {
    // A record nobody changed is cancelled, not posted, so an untouched insert leaves no row. An
    // error in Post passes through and stops the caller's navigation with the edit still pending.
    if (modified_) Post();
    else Cancel();
  }
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  InternalRefresh();
  Resynced(false);
}

TBookmark TDataSet::GetBookmark() const {
  // Without a current row the bookmark is empty, and GotoBookmark ignores an empty one.
  if (!Active() || !InternalHasCurrent()) return {};
  return InternalGetBookmark();
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  InternalGotoBookmark(bookmark);
  Resynced(false);
  Fire(AfterScroll, *this);
}

bool TDataSet::LocateMatches(const TField& field, const Variant& value, TLocateOptions options) {
  // A null value matches null fields and nothing else.
  if (value.IsNull() || value.IsEmpty()) return field.IsNull();
  if (field.IsNull()) return false;
  // One string side is enough for a text comparison: the number 42 is compared with a string field
  // as "42". The options have no effect on other comparisons.
  if (value.IsStr() || IsStringFieldType(field.DataType())) {
    std::string a = field.AsString(), b = value.AsString();
    // Cutting the field to the length of the value makes it a prefix test: "Smith" against "Sm"
    // compares "Sm" with "Sm".
    if (options & loPartialKey) a = a.substr(0, b.size());
    return (options & loCaseInsensitive) ? SameText(a, b) : a == b;
  }
  return VarCompareValue(field.AsVariant(), value) == TVariantRelationship::vrEqual;
}

std::vector<Variant> TDataSet::LocateValues(const Variant& keyValues, size_t count) {
  std::vector<Variant> values;
  // One field takes a bare value or a one-element array.
  if (count == 1 && !keyValues.IsArray()) {
    values.push_back(keyValues);
    return values;
  }
  if (keyValues.ArrayDimCount() != 1) throw EDatabaseError("Values variant array has invalid dimension count");
  for (int32_t i = keyValues.ArrayLowBound(); i <= keyValues.ArrayHighBound(); ++i)
    values.push_back(keyValues.GetElement(i));
  // Too few values raise; surplus ones are ignored by Locate, which reads one per field.
  if (values.size() < count) throw EDatabaseError("More fields than values");
  return values;
}

bool TDataSet::Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  std::vector<std::string> names = SplitFieldNames(keyFields);
  std::vector<TField*> fields;
  // An unknown name raises here, before the cursor moves.
  for (const std::string& n : names) fields.push_back(&FieldByName(n));
  std::vector<Variant> values = LocateValues(keyValues, fields.size());
  TBookmark mark = GetBookmark();
  // The scan would otherwise notify observers at every row. The scroll events of the dataset still
  // fire.
  DisableControls();
  bool found = false;
  try {
    for (First(); !Eof(); Next()) {
      found = true;
      for (size_t i = 0; i < fields.size() && found; ++i) found = LocateMatches(*fields[i], values[i], options);
      if (found) break;
    }
    if (!found && !mark.empty()) GotoBookmark(mark);
  } catch (...) {
    // Both ways out must undo DisableControls, or the count would stay raised and observers would
    // hear no more data changes.
    EnableControls();
    throw;
  }
  EnableControls();
  return found;
}

void TDataSet::SetFiltered(bool on) {
  if (on && !filter_.empty())
    throw EDatabaseError("Filter expressions are not supported: \"" + filter_ + "\"");
  if (filtered_ == on) return;
  // Set before FilterChanged, so that the refresh already sees the new setting.
  filtered_ = on;
  FilterChanged();
}

void TDataSet::SetFilter(const std::string& text) {
  if (filtered_ && !text.empty())
    throw EDatabaseError("Filter expressions are not supported: \"" + text + "\"");
  // While Filtered is off any text is stored; the error then comes when SetFiltered turns it on.
  filter_ = text;
}

bool TDataSet::FilterAccepts() {
  if (!OnFilterRecord) return true;
  TDataSetState saved = state_;
  // Assigned directly, not through SetState, so that testing a row sends no state notice. The
  // saved state comes back even when the handler throws.
  state_ = TDataSetState::dsFilter;
  bool accept = true;
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    state_ = saved;
    throw;
  }
  state_ = saved;
  return accept;
}

void TDataSet::DisableControls() { ++disable_count_; }

void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  // Calls nest, and the last one sends a single change notice in place of all those held back.
  if (--disable_count_ == 0 && pending_change_) {
    pending_change_ = false;
    DataEvent(TDataEvent::deDataSetChange);
  }
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  // State and check-browse notices pass even while controls are disabled, as links need them to
  // follow opening and closing and to settle edits in time.
  if (disable_count_ > 0 && event != TDataEvent::deUpdateState && event != TDataEvent::deCheckBrowseMode) {
    pending_change_ = true;
    return;
  }
  // A link may detach its source while being told; walk a copy.
  std::vector<TDataSource*> sources = sources_;
  for (TDataSource* s : sources) {
    // A source detached by an earlier notice may already be destroyed, so membership is tested
    // before the pointer is used.
    if (std::find(sources_.begin(), sources_.end(), s) != sources_.end()) s->Notify(event, info);
  }
}

TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  for (TDataLink* l : links_) l->source_ = nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == data_set_) return;
  if (data_set_) {
    auto& v = data_set_->sources_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  // Both lists and the pointer are updated before the links are told, so a link asking for its
  // dataset gets the new one.
  data_set_ = dataSet;
  if (data_set_) data_set_->sources_.push_back(this);
  for (TDataLink* l : std::vector<TDataLink*>(links_)) l->ActiveChanged();
}

void TDataSource::SetEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  for (TDataLink* l : std::vector<TDataLink*>(links_)) l->ActiveChanged();
}

TDataSetState TDataSource::State() const {
  // A disabled source reports inactive even if its dataset is open.
  return data_set_ && enabled_ ? data_set_->State() : TDataSetState::dsInactive;
}

void TDataSource::Notify(TDataEvent event, intptr_t info) {
  if (!enabled_) return;
  std::vector<TDataLink*> links = links_;
  for (TDataLink* l : links) {
    // An earlier link's reaction may have detached this one.
    if (std::find(links_.begin(), links_.end(), l) == links_.end()) continue;
    switch (event) {
      case TDataEvent::deFieldChange:
      // info carries the field pointer; an event sent without one, as from Edit, arrives as null.
      case TDataEvent::deRecordChange: l->RecordChanged(reinterpret_cast<TField*>(info)); break;
      case TDataEvent::deDataSetChange: l->DataSetChanged(); break;
      case TDataEvent::deDataSetScroll: l->DataSetScrolled(); break;
      case TDataEvent::deLayoutChange: l->LayoutChanged(); break;
      case TDataEvent::deUpdateState:
        // Sent for every state change, so going from browse to edit also calls ActiveChanged
        // although the link was active before.
        l->ActiveChanged();
        l->EditingChanged();
        break;
      case TDataEvent::deCheckBrowseMode: l->CheckBrowseMode(); break;
      case TDataEvent::deUpdateRecord: break;
    }
  }
  if (event == TDataEvent::deUpdateState && OnStateChange) OnStateChange(*this);
  // Handlers run after the links have reacted. Record and layout changes do not reach
  // OnDataChange.
  if ((event == TDataEvent::deDataSetChange || event == TDataEvent::deDataSetScroll ||
       event == TDataEvent::deFieldChange) && OnDataChange)
    OnDataChange(*this, event == TDataEvent::deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
}

// Within this destructor the virtual ActiveChanged resolves to the empty base version, so a
// derived link is not called back.
TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_) {
    auto& v = source_->links_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  source_ = source;
  if (source_) source_->links_.push_back(this);
  // Called on attaching, switching and detaching alike; an override should ask Active() for the
  // actual condition.
  ActiveChanged();
}

bool TDataLink::Active() const {
  return source_ && source_->Enabled() && source_->DataSet() && source_->DataSet()->Active();
}

}  // namespace halvo

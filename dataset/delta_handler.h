// Walks the changed rows of a memory table and hands each to an operation by its state; the
// resolver derives from it to turn changes into SQL.
#pragma once

#include <functional>
#include <string>

#include "dataset/mem_table.h"

namespace halvo {

class TjexCustomDeltaHandler : public TComponent {
 public:
  using TGetValueEvent = std::function<void(TjexCustomDeltaHandler&, const TField&, Variant& value)>;

  explicit TjexCustomDeltaHandler(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TjexCustomDeltaHandler() override;
  TjexCustomDeltaHandler(const TjexCustomDeltaHandler&) = delete;
  TjexCustomDeltaHandler& operator=(const TjexCustomDeltaHandler&) = delete;

  TjexCustomMemTable* DataSet() const { return table_; }
  // Binds the handler to a table (and the table's DeltaHandler to it).
  void SetDataSet(TjexCustomMemTable* table);

  // The delta walk: each stored row, in storage order, goes to the operation for its state.
  virtual void Resolve();

  // The current row of the walk: its oldest and newest versions. Field reads of the bound table
  // see the newest version during the operations; UseOldVersion switches them to the oldest and
  // UseNewVersion back.
  TjexRow* OldestVersion() const { return oldest_; }
  TjexRow* NewestVersion() const { return newest_; }
  void UseOldVersion();
  void UseNewVersion();
  // Field i of the table in the oldest version of the current row (null as a null variant), and
  // in the newest version, which OnGetValue may change.
  Variant OldValue(int i);
  Variant CurrentValue(int i);
  TGetValueEvent OnGetValue;

 protected:
  friend class TjexCustomMemTable;
  virtual void BeforeRow() {}
  virtual void InsertRow(bool& retry, TjexRowStatus state) { (void)retry; (void)state; }
  virtual void DeleteRow(bool& retry, TjexRowStatus state) { (void)retry; (void)state; }
  virtual void ModifyRow(bool& retry, TjexRowStatus state) { (void)retry; (void)state; }
  virtual void UnmodifiedRow(bool& retry, TjexRowStatus state) { (void)retry; (void)state; }
  virtual void AfterRow() {}
  void CheckDataSet() const;

 private:
  // Field i's value as the given version holds it (the current row when version is null).
  Variant ValueOfVersion(TjexRow* version, int i);

  TjexCustomMemTable* table_ = nullptr;
  TjexRow* oldest_ = nullptr;
  TjexRow* newest_ = nullptr;
};

// The delta state of a stored row: the newest status, except that a row first inserted since
// the checkpoint counts as inserted, or as unchanged when it was deleted again.
TjexRowStatus DeltaState(const TjexRow& newest);

}  // namespace halvo

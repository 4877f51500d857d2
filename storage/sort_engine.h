// The base of the sort engines, which put records into the order of an index descriptor without
// building an index, and the process-wide sort engine class through which users create one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "storage/data_dictionary.h"
#include "storage/engine_error.h"
#include "storage/record_key_compare.h"
#include "storage/sort_run_store.h"

namespace halvo {

class EhvBaseSortEngineException : public EhvBaseException {
 public:
  using EhvBaseException::EhvBaseException;
};

class ThvBaseSortEngine {
 public:
  static constexpr int32_t kAtEnd = 8706;        // "At end of table."
  static constexpr int32_t kTimedOut = 15461;    // raised by a time-out check

  // A callback's result of kStopScan ends a scan.
  static constexpr int kStopScan = 1;
  using TScanCallback = std::function<int(const uint8_t* record)>;

  // Runs are made in runs (over the index-less copy of the dictionary). The index's key decides the
  // order; its fields must name fields of the dictionary.
  ThvBaseSortEngine(ISortRunStore& runs, const ThvIndexDescriptor& index, const ThvDataDictionary& dictionary);
  virtual ~ThvBaseSortEngine() = default;
  ThvBaseSortEngine(const ThvBaseSortEngine&) = delete;
  ThvBaseSortEngine& operator=(const ThvBaseSortEngine&) = delete;

  // The next record in sorted order copied into record (nullptr skips the copy); 0, kAtEnd when no
  // record is left, or the code of a failure.
  virtual int32_t Get(uint8_t* record) = 0;
  // Adds a record image of RecordLength() bytes; 0 or the code of a failure.
  virtual int32_t Put(const uint8_t* record) = 0;
  // Hands every remaining record in order to callback: copied into buffer when one is given, else as
  // a pointer to the engine's copy. With group_start, *group_start is set before each call: true for
  // the first record and for every record whose key differs from the one before. True when at least
  // one record was handed over and the callback did not stop the scan. A failed sort raises its
  // code as EhvMergeSortEngineException (or the engine's own sort exception).
  virtual bool Scan(uint8_t* buffer, bool* group_start, const TScanCallback& callback) = 0;
  // Like Scan, but ends before the first record whose key differs from the one handed over before
  // it; that record stays the next to be read.
  virtual bool ScanGroup(uint8_t* buffer, const TScanCallback& callback) = 0;

  // Called regularly during long sorts and merges; raises (kTimedOut) to end the sort.
  void SetTimeoutCheck(std::function<void()> check) { timeout_check_ = std::move(check); }

  int32_t RecordLength() const { return record_length_; }
  int32_t SlotSize() const { return slot_size_; }
  // <0, 0 or >0 by the index's key fields.
  int CompareRecords(const uint8_t* a, const uint8_t* b) const { return comparer_->Compare(a, b); }

 protected:
  void CheckTimeout() const {
    if (timeout_check_) timeout_check_();
  }

  ISortRunStore& runs_store_;
  ThvDataDictionary sort_dictionary_;  // the dictionary with the sort's index as its only index
  ThvDataDictionary run_dictionary_;   // the dictionary without indices: that of every run
  std::unique_ptr<TRecordKeyComparer> comparer_;
  int32_t record_length_;
  int32_t slot_size_;

 private:
  std::function<void()> timeout_check_;
};

// The sort engine class: how the table cursor's sort creates its engine. The merge sort engine
// installs itself at start-up when the setting is empty and removes itself at shut-down.
using ThvSortEngineClass = std::unique_ptr<ThvBaseSortEngine> (*)(ISortRunStore& runs, const ThvIndexDescriptor& index,
                                                                  const ThvDataDictionary& dictionary);
ThvSortEngineClass SortEngineClass();
void SetSortEngineClass(ThvSortEngineClass engine_class);
// Creates an engine of the current class; raises EhvBaseSortEngineException 15499 when none is set.
std::unique_ptr<ThvBaseSortEngine> CreateSortEngine(ISortRunStore& runs, const ThvIndexDescriptor& index,
                                                    const ThvDataDictionary& dictionary);

}  // namespace halvo

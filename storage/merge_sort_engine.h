// The merge sort engine: sorts up to one buffer (1 MB) of records in memory by moving 32-bit slot
// numbers only; beyond that it writes sorted runs to its run store and merges them five at a time.
#pragma once

#include <array>
#include <list>
#include <vector>

#include "storage/sort_engine.h"

namespace halvo {

// A failure inside a merge, carrying the underlying code.
class EhvMergeSortEngineException : public EhvBaseSortEngineException {
 public:
  using EhvBaseSortEngineException::EhvBaseSortEngineException;
};

class ThvMergeSortEngine : public ThvBaseSortEngine {
 public:
  static constexpr int32_t kBufferBytes = 1048576;
  static constexpr int kMergeWidth = 5;

  // buffer_bytes other than the default is for tests that want many runs from few records; the
  // buffer always holds at least one record.
  ThvMergeSortEngine(ISortRunStore& runs, const ThvIndexDescriptor& index, const ThvDataDictionary& dictionary,
                     int32_t buffer_bytes = kBufferBytes);
  // The sort engine class of this engine.
  static std::unique_ptr<ThvBaseSortEngine> Create(ISortRunStore& runs, const ThvIndexDescriptor& index,
                                                   const ThvDataDictionary& dictionary);

  int32_t Get(uint8_t* record) override;
  int32_t Put(const uint8_t* record) override;
  bool Scan(uint8_t* buffer, bool* group_start, const TScanCallback& callback) override;
  bool ScanGroup(uint8_t* buffer, const TScanCallback& callback) override;

  int32_t Capacity() const { return capacity_; }
  int64_t TotalAdded() const { return total_; }

 private:
  enum class TState { sNew, sAdding, sReading };
  using TRunList = std::list<std::unique_ptr<ISortRun>>;
  struct TOpenRun {
    TRunList::iterator run;
    std::vector<uint8_t> current;  // the run's current record
  };
  // The next record to read and where it comes from: an open run's index, or -1 for the buffer.
  struct TNext {
    const uint8_t* record;
    int open_run;
  };

  const uint8_t* Slot(uint32_t slot) const { return buffer_.data() + static_cast<size_t>(slot) * slot_size_; }
  void SortBuffer();
  void WriteRun();
  // Raises; a failure is kept and returned by every later Get.
  void Finish();
  int32_t FinishCode();
  void Open(TRunList::iterator run);
  void Advance(int open_run);
  int Smallest() const;
  void MergeIntoNewRun();
  TNext Peek() const;  // record nullptr when nothing is left
  void Consume(const TNext& next);
  bool ScanRecords(uint8_t* buffer, bool* group_start, bool one_group, const TScanCallback& callback);

  int32_t capacity_;
  std::vector<uint8_t> buffer_;
  std::vector<uint32_t> order_;
  int32_t count_ = 0;
  size_t write_position_ = 0;
  int64_t total_ = 0;
  TRunList runs_;
  std::array<TOpenRun, kMergeWidth> open_;
  int open_count_ = 0;
  int32_t read_position_ = 0;
  TState state_ = TState::sNew;
  int32_t failure_ = 0;
  std::vector<uint8_t> previous_;  // the record handed over before, for group boundaries
  std::vector<uint8_t> copy_;      // the engine's copy handed to scan callbacks without a buffer
};

}  // namespace halvo
